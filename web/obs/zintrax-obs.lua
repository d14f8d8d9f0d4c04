-- zintrax i OBS Studio: skapar scenerna och källorna som visar programmets bild i OBS.
--
-- Så här gör du:
--   1. Starta zintrax först.
--   2. I OBS: Verktyg > Skript > + > välj den här filen.
--   3. Kontrollera adressen och klicka "Skapa källor i OBS".
--
-- Läget "Webbläsarkälla" behöver inget annat. Läget "NDI" behöver pluginet DistroAV i OBS
-- och NDI påslaget i zintrax. Kör du skriptet igen uppdateras källorna; inga dubbletter skapas.

obs = obslua

local DEFAULT_ADDRESS = "http://127.0.0.1:4316" -- zintrax sätter adressen hit när skriptet laddas ner

local FULL_SCENE = "Voved"
local FULL_SOURCE = "Voved (zintrax)"
local LOWER_SCENE = "Lower Thirds"
local LOWER_SOURCE = "Lower Thirds (zintrax)"
local NDI_FULL_NAME = "Voved (zintrax)"
local NDI_LOWER_NAME = "Voved Lower Thirds"
local LOWER_CSS = "body { background-color: rgba(0, 0, 0, 0) !important; margin: 0px; overflow: hidden; }"

local current = nil

local function log_info(text)
  obs.script_log(obs.LOG_INFO, text)
end

local function log_warning(text)
  obs.script_log(obs.LOG_WARNING, text)
end

local function trim(text)
  return (string.gsub(text or "", "^%s*(.-)%s*$", "%1"))
end

-- The address as typed, made usable: trimmed, with a scheme, without trailing "/".
local function clean_address(text)
  local address = trim(text)
  if address == "" then
    address = DEFAULT_ADDRESS
  end
  local lower = string.lower(address)
  if string.sub(lower, 1, 7) ~= "http://" and string.sub(lower, 1, 8) ~= "https://" then
    address = "http://" .. address
  end
  while string.sub(address, -1) == "/" do
    address = string.sub(address, 1, -2)
  end
  return address
end

local function settings_of(data)
  return {
    address = clean_address(obs.obs_data_get_string(data, "address")),
    mode = obs.obs_data_get_string(data, "mode"),
    ndi_machine = trim(obs.obs_data_get_string(data, "ndi_machine")),
    want_full = obs.obs_data_get_bool(data, "want_full"),
    want_lower = obs.obs_data_get_bool(data, "want_lower"),
    width = obs.obs_data_get_int(data, "width"),
    height = obs.obs_data_get_int(data, "height"),
    fps = obs.obs_data_get_int(data, "fps"),
    auto_create = obs.obs_data_get_bool(data, "auto_create"),
  }
end

local function ndi_sender(machine, name)
  if machine ~= "" then
    return machine .. " (" .. name .. ")"
  end
  return name
end

-- The scene called `name`, found or made; nil when the name belongs to a source that is no scene.
local function find_or_create_scene(name)
  local source = obs.obs_get_source_by_name(name)
  if source ~= nil then
    local scene = obs.obs_scene_from_source(source)
    obs.obs_source_release(source)
    if scene == nil then
      log_warning("Namnet \"" .. name .. "\" används redan av en källa som inte är en scen; hoppar över.")
      return nil
    end
    return scene, false
  end
  return obs.obs_scene_create(name), true
end

-- Places the item at 0,0 and scales it into the canvas.
local function fit_to_canvas(item)
  local position = obs.vec2()
  position.x = 0
  position.y = 0
  obs.obs_sceneitem_set_pos(item, position)
  local video = obs.obs_video_info()
  obs.obs_get_video_info(video)
  local bounds = obs.vec2()
  bounds.x = video.base_width
  bounds.y = video.base_height
  obs.obs_sceneitem_set_bounds_type(item, obs.OBS_BOUNDS_SCALE_INNER)
  obs.obs_sceneitem_set_bounds(item, bounds)
end

-- Creates the source in the scene or updates the one that exists. Returns true when it is in place.
local function put_source(scene, scene_name, name, kind, settings)
  local source = obs.obs_get_source_by_name(name)
  if source ~= nil then
    local existing_kind = obs.obs_source_get_unversioned_id(source)
    if existing_kind ~= kind then
      log_warning("Källan \"" .. name .. "\" finns redan men är av typen " .. tostring(existing_kind) ..
        " (inte " .. kind .. "); den lämnas orörd.")
      obs.obs_source_release(source)
      return false
    end
    obs.obs_source_update(source, settings)
  else
    source = obs.obs_source_create(kind, name, settings, nil)
    if source == nil then
      log_warning("OBS kunde inte skapa källan \"" .. name .. "\" av typen " .. kind ..
        (kind == "ndi_source" and " (saknas NDI-pluginet DistroAV?)" or "") .. ".")
      return false
    end
  end
  local item = obs.obs_scene_find_source(scene, name)
  if item == nil then
    item = obs.obs_scene_add(scene, source)
  end
  if item ~= nil then
    fit_to_canvas(item)
  end
  obs.obs_source_release(source)
  return true
end

local function browser_settings(s, url, css)
  local data = obs.obs_data_create()
  obs.obs_data_set_string(data, "url", url)
  obs.obs_data_set_int(data, "width", s.width)
  obs.obs_data_set_int(data, "height", s.height)
  obs.obs_data_set_bool(data, "fps_custom", true)
  obs.obs_data_set_int(data, "fps", s.fps)
  obs.obs_data_set_bool(data, "shutdown", false)
  obs.obs_data_set_bool(data, "restart_when_active", false)
  if css ~= nil then
    obs.obs_data_set_string(data, "css", css)
  end
  return data
end

local function ndi_settings(s, name, fix_alpha)
  local data = obs.obs_data_create()
  obs.obs_data_set_string(data, "ndi_source_name", ndi_sender(s.ndi_machine, name))
  if fix_alpha then
    obs.obs_data_set_bool(data, "ndi_fix_alpha", true)
  end
  return data
end

-- What this OBS lacks to show a source of `kind`, or nil when it has that kind. Without the
-- module of a kind OBS would still make the source, as a placeholder that shows nothing.
local function missing_kind(kind)
  if obs.obs_source_get_display_name(kind) ~= nil then
    return nil
  end
  if kind == "ndi_source" then
    return "NDI-källor (pluginet DistroAV)"
  end
  return "webbläsarkällor (obs-browser)"
end

-- One scene with its one source; returns true when the source is in place, else false and what
-- OBS lacks for it (nil when something else stood in the way).
local function make_part(s, scene_name, source_name, path, css, ndi_name, fix_alpha)
  local kind = s.mode == "ndi" and "ndi_source" or "browser_source"
  local missing = missing_kind(kind)
  if missing ~= nil then
    log_warning("Den här OBS saknar " .. missing .. " och kan inte visa \"" .. source_name ..
      "\"; inget skapades för scenen \"" .. scene_name .. "\".")
    return false, missing
  end
  local scene, created = find_or_create_scene(scene_name)
  if scene == nil then
    return false
  end
  local data
  if kind == "ndi_source" then
    data = ndi_settings(s, ndi_name, fix_alpha)
  else
    data = browser_settings(s, s.address .. path, css)
  end
  local done = put_source(scene, scene_name, source_name, kind, data)
  obs.obs_data_release(data)
  if created then
    obs.obs_scene_release(scene)
  end
  return done
end

local function create_sources(s)
  local made = {}
  local missing = nil
  local function part(...)
    local done, lacks = make_part(s, ...)
    if done then
      table.insert(made, (...))
    elseif lacks ~= nil then
      missing = lacks
    end
  end
  if s.want_full then
    part(FULL_SCENE, FULL_SOURCE, "/overlay", nil, NDI_FULL_NAME, false)
  end
  if s.want_lower then
    part(LOWER_SCENE, LOWER_SOURCE, "/overlay/lower-third", LOWER_CSS, NDI_LOWER_NAME, true)
  end
  if #made == 0 then
    local other_kind = s.mode == "ndi" and "browser_source" or "ndi_source"
    if missing ~= nil and missing_kind(other_kind) ~= nil then
      -- Neither way works in this OBS: choosing the other one would not help.
      log_warning("Inget skapades: den här OBS saknar både webbläsarkällor (obs-browser) och NDI-källor " ..
        "(pluginet DistroAV). Installera OBS Studio från obsproject.com (där ingår obs-browser) eller " ..
        "DistroAV, starta om OBS och klicka igen.")
    elseif missing ~= nil then
      local other = s.mode == "ndi" and "Webbläsarkälla" or "NDI"
      log_warning("Inget skapades: den här OBS saknar " .. missing .. ". Installera det i OBS eller välj " ..
        other .. " under \"Så tar OBS emot bilden\".")
    elseif not s.want_full and not s.want_lower then
      log_warning("Inget skapades: kryssa i \"Skapa helskärm\" eller \"Skapa lower thirds\" först.")
    else
      log_warning("Inget skapades. Läs meddelandena ovan.")
    end
    return false
  end
  local from
  if s.mode == "ndi" then
    from = "NDI"
  else
    from = "webbläsarkälla från " .. s.address
  end
  log_info("Klart: " .. table.concat(made, ", ") .. " (" .. from .. ")")
  return true
end

local function on_create_clicked(props, prop)
  if current ~= nil then
    create_sources(current)
  end
  return false
end

local function on_frontend_event(event)
  if event == obs.OBS_FRONTEND_EVENT_FINISHED_LOADING and current ~= nil and current.auto_create then
    create_sources(current)
  end
end

function script_description()
  return "<b>zintrax i OBS</b><br>Starta zintrax först. Fyll i programmets adress och tryck på " ..
    "\"Skapa källor i OBS\".<br>Webbläsarkällor behöver inget extra. NDI kräver NDI-pluginet " ..
    "(DistroAV) i OBS och att NDI är påslaget i zintrax."
end

function script_properties()
  local props = obs.obs_properties_create()
  obs.obs_properties_add_text(props, "address", "Programmets adress", obs.OBS_TEXT_DEFAULT)
  local mode = obs.obs_properties_add_list(props, "mode", "Så tar OBS emot bilden", obs.OBS_COMBO_TYPE_LIST,
    obs.OBS_COMBO_FORMAT_STRING)
  obs.obs_property_list_add_string(mode, "Webbläsarkälla (rekommenderas, inget plugin)", "browser")
  obs.obs_property_list_add_string(mode, "NDI (kräver NDI-plugin i OBS)", "ndi")
  obs.obs_properties_add_text(props, "ndi_machine", "Datorns namn i NDI (bara för NDI)", obs.OBS_TEXT_DEFAULT)
  obs.obs_properties_add_bool(props, "want_full", "Skapa helskärm (scenen Voved)")
  obs.obs_properties_add_bool(props, "want_lower", "Skapa lower thirds (scenen Lower Thirds)")
  obs.obs_properties_add_int(props, "width", "Bredd (webbläsarkälla)", 320, 7680, 1)
  obs.obs_properties_add_int(props, "height", "Höjd (webbläsarkälla)", 240, 4320, 1)
  obs.obs_properties_add_int(props, "fps", "Bilder per sekund", 1, 60, 1)
  obs.obs_properties_add_bool(props, "auto_create", "Skapa/uppdatera automatiskt när OBS startar")
  obs.obs_properties_add_button(props, "create", "Skapa källor i OBS", on_create_clicked)
  return props
end

function script_defaults(data)
  obs.obs_data_set_default_string(data, "address", DEFAULT_ADDRESS)
  obs.obs_data_set_default_string(data, "mode", "browser")
  obs.obs_data_set_default_string(data, "ndi_machine", os.getenv("COMPUTERNAME") or "")
  obs.obs_data_set_default_bool(data, "want_full", true)
  obs.obs_data_set_default_bool(data, "want_lower", true)
  obs.obs_data_set_default_int(data, "width", 1920)
  obs.obs_data_set_default_int(data, "height", 1080)
  obs.obs_data_set_default_int(data, "fps", 30)
  obs.obs_data_set_default_bool(data, "auto_create", false)
end

function script_update(data)
  current = settings_of(data)
end

function script_load(data)
  current = settings_of(data)
  obs.obs_frontend_add_event_callback(on_frontend_event)
end
