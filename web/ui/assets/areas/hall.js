// "Sal": the slides' theme, the alert over the projector and stage, and the chords' key.
import { h, statusFacts } from "../tools-CcrUkyL2.js";

const THEME_KEYS = ["background", "text", "accent", "font", "background_image_url", "background_dim", "margin_x", "margin_y",
  "text_shadow", "lines_per_slide", "wrap_chars"];

// The theme as the server holds it, for the form; none when the reply is no hall state.
const storedTheme = (reply) => (reply && reply.theme && typeof reply.theme === "object" ? reply.theme : null);

const FONTS = { serif: "Serif", sans: "Sans", garamond: "Garamond" };
const zeroIsNone = (none) => (v) => (v === 0 ? none : String(v));

export default {
  id: "sal",
  name: "Sal",
  status: "/api/hall",
  statusView: statusFacts([
    [(r) => r.theme && r.theme.background, "Bakgrund"],
    [(r) => r.theme && r.theme.text, "Textfärg"],
    [(r) => r.theme && r.theme.accent, "Accent"],
    [(r) => r.theme && (FONTS[r.theme.font] || r.theme.font), "Typsnitt"],
    [(r) => r.theme && (r.theme.background_image_url || "ingen"), "Bakgrundsbild"],
    [(r) => r.theme && r.theme.background_dim + " %", "Dämpning"],
    [(r) => r.theme && r.theme.margin_x + " % sida, " + r.theme.margin_y + " % topp", "Marginaler"],
    [(r) => r.theme && zeroIsNone("ingen")(r.theme.text_shadow), "Skugga"],
    [(r) => r.theme && zeroIsNone("ingen gräns")(r.theme.lines_per_slide), "Rader per slide"],
    [(r) => r.theme && zeroIsNone("ingen")(r.theme.wrap_chars), "Radbrytning (tecken)"],
    ["alert", "Meddelande", (v) => v || "inget"],
    ["transpose", "Ackord", (v) => (v > 0 ? "+" + v : String(v)) + " halvtoner"],
    [(r) => r.sermon && r.sermon.source ? r.sermon.source : undefined, "Predikorad"],
  ]),
  groups: [
    {
      title: "Tema",
      help: "Formuläret visar det sparade temat; det du ser sparas.",
      fields: [
        { name: "background", label: "Bakgrund" },
        { name: "text", label: "Text" },
        { name: "accent", label: "Accent" },
        { name: "font", label: "Typsnitt", type: "select", options: [["serif", "Serif"], ["sans", "Sans"], ["garamond", "Garamond"]] },
        { name: "background_image_url", label: "Bakgrundsbild (/media/…)" },
        { name: "background_dim", label: "Dämpning %", type: "number", min: 0, max: 80 },
        { name: "margin_x", label: "Marginal sida", type: "number", min: 0, max: 30 },
        { name: "margin_y", label: "Marginal topp", type: "number", min: 0, max: 30 },
        { name: "text_shadow", label: "Skugga", type: "number", min: 0, max: 40 },
        { name: "lines_per_slide", label: "Rader per slide (0 = ingen gräns)", type: "number", min: 0, max: 12 },
        { name: "wrap_chars", label: "Radbrytning (tecken, 0 = ingen)", type: "number", min: 0, max: 72 },
      ],
      stored: storedTheme,
      sample: { a: { "sal-background": "#aa0000" }, b: { "sal-background": "#0000aa" }, save: "Spara tema" },
      actions: [{ label: "Spara tema", route: "/api/theme", reply: "status", done: "temat sparat",
        body: Object.fromEntries(THEME_KEYS.map((key) => [key, "$" + key])) }],
    },
    {
      title: "Meddelande",
      fields: [{ name: "alert", label: "Text (tomt tar bort)" }],
      actions: [{ label: "Sätt meddelande", route: "/api/alert", body: { text: "$alert" }, reply: "status",
        done: (r) => (r && r.alert ? "meddelandet visas: " + r.alert : "meddelandet borttaget") }],
    },
    {
      title: "Ackord",
      view: () => h("p", { class: "help" }, "Flyttar ackorden på scenskärmen en halvton."),
      actions: [
        { label: "Ackord −", route: "/api/transpose", body: { delta: -1 }, reply: "status",
          done: (r) => "ackorden " + (r && r.transpose > 0 ? "+" : "") + (r ? r.transpose : "") + " halvtoner" },
        { label: "Ackord +", route: "/api/transpose", body: { delta: 1 }, reply: "status",
          done: (r) => "ackorden " + (r && r.transpose > 0 ? "+" : "") + (r ? r.transpose : "") + " halvtoner" },
      ],
    },
  ],
};
