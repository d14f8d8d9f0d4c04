// Building the page: a small element helper, and the renderer that turns an area's table of
// controls (fields, and actions with their method, route, query and body) into a form.
import { ApiError, download, noteMessage, send, sendJson, upload } from "./index-C24QHqoi.js";
import { applyReply, refreshState } from "./areas/live.js";
import { attachImagePreview } from "./imageLoader-BU-Yb1KA.js";

export function h(tag, attributes, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith("on")) el.addEventListener(name.slice(2), value);
    else if (name === "class") el.className = value;
    else if (value === true) el.setAttribute(name, "");
    else el.setAttribute(name, String(value));
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : String(child));
  }
  return el;
}

// A message beside the controls the operator used; kind "ok", "err" or "busy". A message of lost
// contact goes when contact is back.
export function say(box, text, kind) {
  box.textContent = text;
  noteMessage(box, text);
  box.className = "msg " + (kind || "ok");
  box.setAttribute("role", kind === "err" ? "alert" : "status");
}

// Runs `work` for a button: the button waits, the message shows the outcome or the error. A button
// that had the focus has it again afterwards (a disabled button loses it to the page, where the
// next Space would step the live slide).
export async function act(button, box, work, done) {
  const focused = button && document.activeElement === button;
  if (button) button.disabled = true;
  say(box, "…", "busy");
  try {
    const result = await work();
    say(box, typeof done === "function" ? done(result) : done === undefined ? "klart" : done, "ok");
    return result;
  } catch (e) {
    say(box, e instanceof ApiError ? e.message : "fel: " + String(e && e.message ? e.message : e), "err");
    return undefined;
  } finally {
    if (button) button.disabled = false;
    if (focused && button.isConnected && (document.activeElement === null || document.activeElement === document.body)) {
      button.focus();
    }
  }
}

// A value as the operator reads it: yes/no for booleans, "–" for nothing, lists joined with
// commas, objects as "key: value" pairs; never raw JSON.
// A whole number with a space between groups of three digits: 20000 → "20 000".
export function groupedNumber(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, " ");
}

// What a list cut to its first `shown` of `total` items says of itself; "" when it is whole.
export function cutListNote(shown, total) {
  return typeof total === "number" && total > shown
    ? "visar " + groupedNumber(shown) + " av " + groupedNumber(total) + " — sök för att hitta fler"
    : "";
}

export function shownValue(v) {
  if (v === null || v === undefined || v === "") return "–";
  if (typeof v === "boolean") return v ? "ja" : "nej";
  if (Array.isArray(v)) return v.length ? v.map(shownValue).join(", ") : "inga";
  if (typeof v === "object") return Object.entries(v).map(([key, value]) => key + ": " + shownValue(value)).join(", ");
  return String(v);
}

// One fact per line: rows of [label, value]; a row whose value is undefined is left out.
export function factsView(rows) {
  const shown = rows.filter((row) => row && row[1] !== undefined);
  if (!shown.length) return h("p", { class: "muted" }, "inget att visa");
  return h("dl", { class: "status-view" }, shown.map(([label, value]) =>
    h("div", { class: "kv" }, h("dt", {}, label), h("dd", {}, value instanceof Node ? value : shownValue(value)))));
}

// A status as facts: `table` lists [key, Swedish label, optional formatter]; keys of the reply
// that the table does not name are not shown.
export function statusFacts(table) {
  return (value) => {
    if (value === null || value === undefined) return h("p", { class: "muted" }, "inget svar");
    if (typeof value !== "object" || Array.isArray(value)) return factsView([["Svar", value]]);
    return factsView(table.map(([key, label, format]) => {
      if (typeof key === "function") return [label, key(value)];
      if (!(key in value)) return [label, undefined];
      return [label, format ? format(value[key], value) : value[key]];
    }));
  };
}

// The Swedish names of the keys that the server's status replies share; a reply read by an area
// without its own table shows the keys named here, each on a line of its own.
const LABELS = {
  running: "Igång", recording: "Spelar in", streaming: "Sänder", connected: "Ansluten", mode: "Läge", hint: "Tips",
  ffmpeg: "ffmpeg finns", encoder: "Kodare", scene: "Scen", scenes: "Scener", follow_scenes: "Följer slides",
  lower_third: "Textremsa", frames: "Bilder", width: "Bredd", height: "Höjd", fps: "Bilder/s", error: "Fel",
  message: "Meddelande", file: "Fil", files: "Filer", log: "Logg", uptime_secs: "Igång (s)", url: "Adress",
};

// The fallback of an area without its own table: the keys of LABELS, each value as text.
export function statusView(value) {
  if (value === null || value === undefined) return h("p", { class: "muted" }, "inget svar");
  if (typeof value !== "object" || Array.isArray(value)) return factsView([["Svar", value]]);
  return factsView(Object.entries(value).filter(([key]) => LABELS[key]).map(([key, v]) => [LABELS[key], v]));
}

const fieldId = (area, name) => area.id + "-" + name;

function fieldElement(area, field) {
  const id = fieldId(area, field.name);
  // A control the area builds itself (a list of check boxes): it reads and takes its value as text.
  if (field.element) {
    const el = field.element();
    el.id = id;
    return el;
  }
  if (field.type === "textarea") {
    return h("textarea", { id, name: field.name, rows: field.rows || 8, placeholder: field.placeholder }, field.value || "");
  }
  if (field.type === "select") {
    const select = h("select", { id, name: field.name });
    for (const [value, label] of field.options) select.append(h("option", { value }, label));
    if (field.value !== undefined) select.value = field.value;
    return select;
  }
  const type = field.type === "number" ? "number" : field.type === "file" ? "file" : field.type === "checkbox" ? "checkbox"
    : field.type === "password" ? "password" : "text";
  const input = h("input", {
    id, name: field.name, type, placeholder: field.placeholder, accept: field.accept, step: field.step,
    min: field.min, max: field.max, autocomplete: type === "password" ? "off" : undefined,
  });
  if (type === "checkbox") input.checked = field.value === true;
  else if (field.value !== undefined && type !== "file") input.value = String(field.value);
  return input;
}

// Puts stored values into a group's fields (by field name); names without a field are skipped.
export function fillFields(area, fields, root, values) {
  for (const field of fields) {
    if (!(field.name in values)) continue;
    const el = root.querySelector("#" + CSS.escape(fieldId(area, field.name)));
    if (!el || field.type === "file") continue;
    const value = values[field.name];
    if (field.type === "checkbox") el.checked = value === true;
    else el.value = value === null || value === undefined ? "" : Array.isArray(value) ? value.join(", ") : String(value);
  }
}

// The values of a group's fields: text trimmed, numbers as numbers (when empty: the field's
// `empty`, else none), check boxes as booleans, files as the chosen File, lists split at commas.
export function readFields(area, fields, root) {
  const values = {};
  for (const field of fields) {
    const el = root.querySelector("#" + CSS.escape(fieldId(area, field.name)));
    if (!el) continue;
    if (field.type === "file") values[field.name] = el.files && el.files[0] ? el.files[0] : undefined;
    else if (field.type === "checkbox") values[field.name] = el.checked;
    else if (field.type === "number") values[field.name] = el.value.trim() === "" ? field.empty : Number(el.value);
    else if (field.type === "textarea") values[field.name] = el.value;
    else if (field.type === "list") values[field.name] = el.value.split(",").map((s) => s.trim()).filter(Boolean);
    else values[field.name] = el.value.trim();
  }
  return values;
}

// "$name" stands for the field's value; anything else is taken as it is. Empty values are left
// out when the action says so.
function resolve(template, values, omitEmpty) {
  if (typeof template === "string" && template.startsWith("$")) return values[template.slice(1)];
  if (Array.isArray(template)) return template.map((t) => resolve(t, values, omitEmpty));
  if (template && typeof template === "object") {
    const out = {};
    for (const [key, t] of Object.entries(template)) {
      const value = resolve(t, values, omitEmpty);
      if (value === undefined || (typeof value === "number" && !isFinite(value))) continue;
      if (omitEmpty && value === "") continue;
      out[key] = value;
    }
    return out;
  }
  return template;
}

export function queryText(template, values) {
  const parts = [];
  for (const [key, t] of Object.entries(template || {})) {
    const value = resolve(t, values, true);
    if (value === undefined || value === "") continue;
    parts.push(encodeURIComponent(key) + "=" + encodeURIComponent(String(value)));
  }
  return parts.length ? "?" + parts.join("&") : "";
}

// Runs `work`; when the server refuses it, the area's status is read again from `route` before the
// refusal is shown, for a refused request may have changed part of what it named (the stream's
// settings are stored field by field up to the one refused), and the status must show what holds.
export async function rereadStatusOnRefusal(route, context, work) {
  try {
    return await work();
  } catch (e) {
    if (route && e instanceof ApiError && e.status >= 400 && e.status !== 401 && context.showStatus) {
      try {
        context.showStatus(await send("GET", route));
      } catch (ignored) {
        // the refusal is what the operator needs to read; the status stays as it was
      }
    }
    throw e;
  }
}

// A save's path with the versions of the stored values its form read ("key-version~…"), so the
// server refuses it when another operator has changed one of them since.
export function withVersion(path, version) {
  return version ? path + (path.includes("?") ? "&" : "?") + "version=" + encodeURIComponent(version) : path;
}

// One action of the table: the request it describes, then what its reply feeds.
export async function perform(action, values, context) {
  if (action.confirm && !window.confirm(action.confirm)) throw new ApiError(0, "avbrutet");
  if (action.statusOnRefusal) {
    const { statusOnRefusal, ...rest } = action;
    return rereadStatusOnRefusal(statusOnRefusal, context, () => perform(rest, values, context));
  }
  if (action.run) return action.run(values, context);
  const path = withVersion(action.route + queryText(action.query, values), context.version);
  const method = action.method || "POST";
  let reply;
  if (action.download) {
    return download(path, action.download);
  } else if (action.upload) {
    const file = values[action.upload];
    if (!file) throw fieldRefusal(action.upload, "välj en fil först");
    reply = await upload(path, file);
  } else if (action.body !== undefined) {
    reply = await sendJson(method, path, resolve(action.body, values, action.omitEmpty));
  } else {
    reply = await send(method, path);
  }
  if (action.reply === "state") applyReply(reply, context.sequence);
  else refreshState();
  if (action.after) action.after(reply, values, context);
  if (action.reply === "status" && context.showStatus) context.showStatus(reply);
  return reply;
}

// How a message names a control: its label, without the explanation in brackets or a unit sign.
function controlName(el) {
  const label = el.closest("label");
  const span = label && label.querySelector("span");
  const text = el.getAttribute("aria-label") || (span ? span.textContent : el.name || el.id);
  return text.replace(/\s*\([^)]*\)\s*$/, "").replace(/\s*%$/, "").toLowerCase();
}
// The field names an action sends: each "$name" of its body and query.
function sentNames(template, into = new Set()) {
  if (typeof template === "string" && template.startsWith("$")) into.add(template.slice(1));
  else if (template && typeof template === "object") for (const t of Object.values(template)) sentNames(t, into);
  return into;
}
// A refusal that names a field by its key («text_shadow») names it as the form does («Skugga»).
function withLabels(error, area, fields) {
  if (!(error instanceof ApiError)) return error;
  let message = error.message;
  for (const field of fields) message = message.split("«" + field.name + "»").join("«" + field.label.replace(/\s*\([^)]*\)\s*$/, "") + "»");
  return message === error.message ? error : new ApiError(error.status, message);
}
// A number or a text the server kept otherwise than asked is named after the result.
const withAdjusted = (text, reply) => (reply && Array.isArray(reply.adjusted) && reply.adjusted.length
  ? (text ? text + " – " : "") + reply.adjusted.join(", ") : text);

// A refusal of one field's value: the field is marked by it (refusedField).
export function fieldRefusal(name, message) {
  const error = new ApiError(0, message);
  error.field = name;
  return error;
}
// The same for a control an area builds itself.
export function elementRefusal(element, message) {
  const error = new ApiError(0, message);
  error.element = element;
  return error;
}
const labelText = (field) => field.label.replace(/\s*\([^)]*\)\s*$/, "").replace(/\s*%$/, "");
// The field a refusal is about: the one the page's own check named, else the one whose key or
// label the server's text names in «…»; none when it names no field of the form.
function refusedField(error, fields) {
  if (!(error instanceof ApiError)) return undefined;
  if (error.field) return fields.find((field) => field.name === error.field);
  return fields.find((field) => error.message.includes("«" + field.name + "»") || error.message.includes("«" + labelText(field) + "»"));
}
// A refused field is marked invalid and described by the refusal's text, until its value changes
// or the form is sent again.
function markRefused(el, box) {
  el.setAttribute("aria-invalid", "true");
  el.setAttribute("aria-describedby", box.id);
  const clear = () => clearRefused(el);
  el.addEventListener("input", clear, { once: true });
  el.addEventListener("change", clear, { once: true });
}
function clearRefused(el) {
  el.removeAttribute("aria-invalid");
  el.removeAttribute("aria-describedby");
}

// An area's groups as fieldsets: labelled fields, one button per action and one message line.
export function renderGroups(area, context) {
  return area.groups.map((group, index) => {
    const fields = group.fields || [];
    const box = h("p", { class: "msg", role: "status", id: area.id + "-msg-" + index });
    const fieldset = h("fieldset", { class: "group" + (group.wide ? " wide" : "") }, h("legend", {}, group.title));
    if (group.help) fieldset.append(h("p", { class: "help" }, group.help));
    if (fields.length) {
      fieldset.append(h("div", { class: "fields" }, fields.map((field) => (field.element
        ? h("div", { class: "field " + (field.type || "text") }, h("span", {}, field.label), fieldElement(area, field))
        : h("label", { class: "field " + (field.type || "text"), for: fieldId(area, field.name) },
          h("span", {}, field.label), fieldElement(area, field))))));
    }
    // A group that edits stored settings opens with the stored values: from the area's status
    // (`stored`, or `snapshot` for a group of its own controls) or its own route read each time
    // the area is shown (`load`). Until they are in, its actions send nothing, so the form's empty
    // fields never overwrite what is stored; a field the operator has changed is never replaced by
    // a later read, until it has been sent.
    const keepsSettings = Boolean(group.stored || group.load || group.snapshot);
    fieldset.dataset.form = area.id + ":" + group.title;
    // The versions of what the form opened with, per field: those of the read that last filled
    // it (a group of its own controls: of the status it last followed). A save names them, and
    // the server refuses it when another operator has changed one of those values since.
    const openedVersions = {};
    let groupVersions = null;
    // After a refusal: the versions the server holds now, which "Spara ändå" sends.
    let anywayVersions = null;
    const versionKey = (field, values) => (typeof field.version === "function" ? field.version(values) : field.version || field.name);
    const versionText = (names, values, override) => {
      const pieces = [];
      const piece = (key, source) => {
        const version = source && source[key];
        if (typeof version === "string" && !pieces.includes(key + "-" + version)) pieces.push(key + "-" + version);
      };
      if (group.snapshot) for (const key of group.versionKeys || []) piece(key, override || groupVersions);
      for (const field of fields) {
        if (names.has(field.name) && field.version !== false) piece(versionKey(field, values), override || openedVersions[field.name]);
      }
      return pieces.join("~");
    };
    const fill = (values, versions) => {
      if (!values) return;
      const untouched = fields.filter((field) => {
        const el = fieldset.querySelector("#" + CSS.escape(fieldId(area, field.name)));
        return el && !el.dataset.touched;
      });
      fillFields(area, untouched, fieldset, values);
      if (versions && typeof versions === "object") {
        for (const field of untouched) if (field.name in values) openedVersions[field.name] = versions;
      }
      if (group.filled) group.filled(values, fieldset);
      fieldset.dataset.loaded = "1";
    };
    if (keepsSettings) {
      fieldset.dataset.stored = "1";
      if (group.sample) fieldset.dataset.sample = JSON.stringify(group.sample);
      const touched = (event) => { if (event.target && event.target.dataset) event.target.dataset.touched = "1"; };
      fieldset.addEventListener("input", touched);
      fieldset.addEventListener("change", touched);
    }
    const loadStored = async (following) => {
      if (!group.load) return;
      try {
        const reply = await send("GET", group.load.route + (following === true ? "?folj=1" : ""));
        fill(group.load.values(reply), reply && reply.version);
      } catch (e) {
        say(box, e instanceof ApiError ? e.message : "fel: " + String(e && e.message ? e.message : e), "err");
      }
    };
    // Shows what the server holds now in every control, as if the form had just opened; a group
    // that follows its area's status gets the whole status, so controls built from it (a list
    // of check boxes) are built anew too.
    const reload = (reply) => {
      for (const el of fieldset.querySelectorAll("[data-touched]")) delete el.dataset.touched;
      delete fieldset.dataset.edited;
      if (group.load) fill(group.load.values(reply), reply && reply.version);
      else if (context.showStatus) context.showStatus(reply);
      else fill(group.stored(reply), reply && reply.version);
    };
    // Another operator's change, offered to be read in or saved over.
    const conflictText = h("span", {});
    const reloadButton = h("button", { type: "button", class: "reload" }, "Läs in igen");
    const anywayButton = h("button", { type: "button", class: "anyway" }, "Spara ändå");
    const conflict = h("div", { class: "conflict", role: "group", "aria-label": "Ändrat av någon annan", hidden: true },
      conflictText, reloadButton, anywayButton);
    let pending = null;
    reloadButton.addEventListener("click", () => act(reloadButton, box, async () => {
      conflict.hidden = true;
      reload(await send("GET", group.load ? group.load.route : area.status));
      pending = null;
    }, "formuläret visar nu det som är sparat"));
    anywayButton.addEventListener("click", () => {
      conflict.hidden = true;
      if (pending) pending.click(true);
    });
    // Runs a send; the field a refusal names is marked by it, and a mark of an earlier refusal
    // goes when the form is sent again.
    const markingRefusals = async (work) => {
      for (const el of fieldset.querySelectorAll("[aria-invalid=true]")) clearRefused(el);
      try {
        return await work();
      } catch (e) {
        const field = refusedField(e, fields);
        const el = e && e.element ? e.element : field && fieldset.querySelector("#" + CSS.escape(fieldId(area, field.name)));
        if (el) markRefused(el, box);
        throw e;
      }
    };
    const buttons = (group.actions || []).map((action) => {
      const button = h("button", { type: "button", class: action.primary ? "primary" : undefined, "data-route": action.route,
        "data-sends": action.upload || action.download ? undefined : [...sentNames([action.body, action.query])].join(" ") || undefined },
        action.label);
      // The fields whose stored value this action sends: all of the group's for an action of its
      // own, else those its body and query name.
      const sends = () => (action.run ? new Set(fields.map((field) => field.name)) : sentNames([action.body, action.query]));
      // "ändrat av någon annan sedan du öppnade: namn Kör": the refusal's fields as the form names
      // them, with the values the server holds now; the server's own text when a field is none of
      // the form's, or when it names none (a restore of a backup put back the same values). After
      // a restore the server's own reason leads: "en säkerhetskopia har återställts sedan du öppnade".
      const conflictMessage = (refusal, fallback, values) => {
        const restoredHead = "en säkerhetskopia har återställts sedan du öppnade";
        const head = typeof refusal.error === "string" && refusal.error.startsWith(restoredHead)
          ? restoredHead : "ändrat av någon annan sedan du öppnade";
        if (!refusal.changed.length) return fallback;
        const parts = [];
        for (const key of refusal.changed) {
          const field = fields.find((f) => f.version !== false && versionKey(f, values) === key);
          const el = field && fieldset.querySelector("#" + CSS.escape(fieldId(area, field.name)));
          if (!el) return fallback;
          const now = refusal.now && typeof refusal.now[key] === "string" ? refusal.now[key] : undefined;
          parts.push(controlName(el) + (now !== undefined ? " " + now : ""));
        }
        return head + ": " + parts.join(", ");
      };
      const done = (result) => withAdjusted(typeof action.done === "function" ? action.done(result)
        : action.done === undefined ? "klart" : action.done, result);
      const click = (anyway) => act(button, box, () => markingRefusals(async () => {
        if (keepsSettings && !fieldset.dataset.loaded && !action.needsNoStored) {
          throw new ApiError(0, "inställningarna är inte inlästa än – tryck Uppdatera och försök igen");
        }
        const values = readFields(area, fields, fieldset);
        // A number the field cannot read ("1e309", which the browser shows but reads as empty) is
        // refused by its name, before a required field's "write it first": it is never sent as
        // empty, 0 or left out.
        for (const field of fields) {
          if (field.type !== "number") continue;
          const el = fieldset.querySelector("#" + CSS.escape(fieldId(area, field.name)));
          const value = values[field.name];
          if ((el && el.validity && el.validity.badInput) || (typeof value === "number" && !isFinite(value))) {
            const label = labelText(field);
            const range = field.min !== undefined && field.max !== undefined ? " (" + field.min + "–" + field.max + ")" : "";
            throw fieldRefusal(field.name, "«" + label + "» går inte att läsa som ett tal – skriv ett tal" + range);
          }
        }
        // Required fields are refused here, with the text of what is missing: nothing is sent.
        for (const [name, missing] of Object.entries(action.requires || {})) {
          const value = values[name];
          if (value === undefined || value === "" || (Array.isArray(value) && !value.length)) throw fieldRefusal(name, missing);
        }
        for (const field of fields) {
          const value = values[field.name];
          if (field.maxChars && typeof value === "string" && [...value].length > field.maxChars) {
            throw fieldRefusal(field.name, field.label.toLowerCase() + " är för lång (" + [...value].length + " tecken, högst " +
              field.maxChars + ") – korta den och försök igen");
          }
        }
        // A form of stored settings sends every field it shows. A number left empty where the
        // server has no "unchanged" for it would be stored as its standard value: refused here.
        if (keepsSettings && !action.needsNoStored) {
          const sent = sentNames([action.body, action.query]);
          for (const field of fields) {
            if (field.type === "number" && sent.has(field.name) && values[field.name] === undefined) {
              const label = labelText(field);
              throw fieldRefusal(field.name, "skriv ett tal i «" + label + "» – ett tomt fält kan inte sparas");
            }
          }
        }
        if (action.check) action.check(values, fieldset);
        conflict.hidden = true;
        const version = keepsSettings ? versionText(sends(), values, anyway ? anywayVersions : null) : "";
        const sequence = context.begin();
        let reply;
        try {
          reply = await perform(action, values, { ...context, sequence, box, fieldset, version,
            withVersion: (path) => withVersion(path, version) });
        } catch (e) {
          if (keepsSettings && e instanceof ApiError && e.status === 409 && e.reply && Array.isArray(e.reply.changed)) {
            // Another operator saved one of these values since the form read it: nothing was saved.
            anywayVersions = e.reply.version && typeof e.reply.version === "object" ? e.reply.version : null;
            pending = { click: () => click(true) };
            conflictText.textContent = "Läs in det som är sparat nu, eller spara dina värden över det.";
            conflict.hidden = false;
            throw new ApiError(409, conflictMessage(e.reply, e.message, values));
          }
          throw withLabels(e, area, fields);
        }
        pending = null;
        anywayVersions = null;
        if (keepsSettings) {
          // Sent: the fields show what the server now holds.
          for (const el of fieldset.querySelectorAll("[data-touched]")) delete el.dataset.touched;
          if (group.stored) fill(group.stored(reply), reply && reply.version);
          if (group.load) await loadStored();
        }
        return reply;
      }), done);
      button.addEventListener("click", () => click(false));
      return button;
    });
    // Enter in a one-line field of a group with a search (an action marked `enter`) searches, as
    // it would in a form.
    const enterAt = (group.actions || []).findIndex((action) => action.enter);
    if (enterAt >= 0) {
      fieldset.addEventListener("keydown", (event) => {
        if (event.key !== "Enter" || event.isComposing || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
        const target = event.target;
        if (!(target instanceof HTMLInputElement) || /^(checkbox|radio|file|button|submit|reset|range|color)$/.test(target.type)) return;
        event.preventDefault();
        if (!buttons[enterAt].disabled) buttons[enterAt].click();
      });
    }
    for (const input of fieldset.querySelectorAll('input[type="file"][accept^="image"]')) attachImagePreview(input);
    const view = group.view ? group.view(context, box, fieldset) : null;
    if (view && group.viewFirst) fieldset.append(view);
    if (buttons.length) fieldset.append(h("div", { class: "actions" }, buttons));
    if (view && !group.viewFirst) fieldset.append(view);
    fieldset.append(box, conflict);
    // A group that reads something back when its area is shown, or follows the area's status.
    if (group.onShow && context.shown) context.shown.push(() => group.onShow(context, box, fieldset));
    if (group.load && context.shown) context.shown.push(loadStored);
    if (group.load && context.follow) context.follow.push(() => loadStored(true));
    if (group.onStatus && context.statusFollowers) context.statusFollowers.push((reply) => group.onStatus(reply, context, box, fieldset));
    if (group.stored && context.statusFollowers) context.statusFollowers.push((reply) => fill(group.stored(reply), reply && reply.version));
    // A group of its own controls takes what it opened with from the status it followed, while
    // the operator has changed none of them.
    if (group.snapshot && context.statusFollowers) {
      context.statusFollowers.push((reply) => {
        const values = group.snapshot(reply);
        if (!values) return;
        fieldset.dataset.loaded = "1";
        if (fieldset.dataset.edited) return;
        if (reply && reply.version && typeof reply.version === "object") groupVersions = reply.version;
      });
    }
    return fieldset;
  });
}
