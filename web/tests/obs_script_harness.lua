-- Runs the served OBS script against a small model of OBS's Lua module and prints what the
-- script did, one line per step, for obs_script_test (src/api/handlers_obs_test.cpp).
--
--   lua5.1 obs_script_harness.lua <script.lua> <scenario>
--
-- Scenarios: defaults, again, ndi, no-ndi-plugin, no-browser-plugin, no-plugins, nothing-chosen, conflicts,
-- address, auto.

local script_path, scenario = arg[1], arg[2]

local function out(line)
  io.write(line, "\n")
end

local function settings_text(data)
  local keys = {}
  for key in pairs(data.values) do
    table.insert(keys, key)
  end
  table.sort(keys)
  local parts = {}
  for _, key in ipairs(keys) do
    table.insert(parts, key .. "=" .. tostring(data.values[key]))
  end
  return table.concat(parts, " ")
end

local function copy_data(data)
  local copy = { values = {}, defaults = {} }
  for k, v in pairs(data.values) do
    copy.values[k] = v
  end
  return copy
end

-- The model: sources by name; a scene is a source with a list of items.
local sources = {}
local ndi_plugin = true
local browser_plugin = true
local button = nil
local frontend_callback = nil
local live_refs = 0

local function new_source(kind, name, data)
  local source = { kind = kind, name = name, data = data }
  sources[name] = source
  return source
end

local function get_value(data, key, fallback)
  local v = data.values[key]
  if v == nil then
    v = data.defaults[key]
  end
  if v == nil then
    return fallback
  end
  return v
end

obslua = {
  LOG_INFO = 300,
  LOG_WARNING = 200,
  OBS_TEXT_DEFAULT = 0,
  OBS_COMBO_TYPE_LIST = 2,
  OBS_COMBO_FORMAT_STRING = 3,
  OBS_BOUNDS_SCALE_INNER = 2,
  OBS_FRONTEND_EVENT_FINISHED_LOADING = 26,

  script_log = function(level, text)
    out("log " .. (level == 300 and "info" or "warning") .. " " .. text)
  end,

  obs_data_create = function()
    live_refs = live_refs + 1
    return { values = {}, defaults = {} }
  end,
  obs_data_release = function(data)
    live_refs = live_refs - 1
  end,
  obs_data_set_string = function(d, k, v) d.values[k] = v end,
  obs_data_set_int = function(d, k, v) d.values[k] = v end,
  obs_data_set_bool = function(d, k, v) d.values[k] = v end,
  obs_data_set_default_string = function(d, k, v) d.defaults[k] = v end,
  obs_data_set_default_int = function(d, k, v) d.defaults[k] = v end,
  obs_data_set_default_bool = function(d, k, v) d.defaults[k] = v end,
  obs_data_get_string = function(d, k) return get_value(d, k, "") end,
  obs_data_get_int = function(d, k) return get_value(d, k, 0) end,
  obs_data_get_bool = function(d, k) return get_value(d, k, false) end,

  obs_get_source_by_name = function(name)
    local source = sources[name]
    if source ~= nil then
      live_refs = live_refs + 1
    end
    return source
  end,
  obs_source_release = function(source)
    live_refs = live_refs - 1
  end,
  obs_source_get_unversioned_id = function(source) return source.kind end,
  obs_source_update = function(source, data)
    source.data = copy_data(data)
    out("update " .. source.kind .. " \"" .. source.name .. "\" " .. settings_text(data))
  end,
  -- As libobs: nil for a kind no loaded module offers.
  obs_source_get_display_name = function(kind)
    if (kind == "ndi_source" and not ndi_plugin) or (kind == "browser_source" and not browser_plugin) then
      return nil
    end
    return kind
  end,
  -- As libobs: a kind no loaded module offers still gives a source, a placeholder that shows nothing.
  obs_source_create = function(kind, name, data, hotkeys)
    live_refs = live_refs + 1
    local placeholder = obslua.obs_source_get_display_name(kind) == nil
    out("create " .. (placeholder and "placeholder " or "") .. kind .. " \"" .. name .. "\" " .. settings_text(data))
    return new_source(kind, name, copy_data(data))
  end,

  obs_scene_create = function(name)
    live_refs = live_refs + 1
    out("create scene \"" .. name .. "\"")
    local source = new_source("scene", name, nil)
    source.scene = { source = source, items = {} }
    return source.scene
  end,
  obs_scene_release = function(scene)
    live_refs = live_refs - 1
  end,
  obs_scene_from_source = function(source) return source.scene end,
  obs_scene_find_source = function(scene, name)
    for _, item in ipairs(scene.items) do
      if item.source.name == name then
        return item
      end
    end
    return nil
  end,
  obs_scene_add = function(scene, source)
    out("add \"" .. source.name .. "\" to \"" .. scene.source.name .. "\"")
    local item = { source = source, scene = scene }
    table.insert(scene.items, item)
    return item
  end,
  vec2 = function() return { x = -1, y = -1 } end,
  obs_video_info = function() return {} end,
  obs_get_video_info = function(video)
    video.base_width = 1280
    video.base_height = 720
    return true
  end,
  obs_sceneitem_set_pos = function(item, v) item.pos = v.x .. "," .. v.y end,
  obs_sceneitem_set_bounds_type = function(item, kind) item.bounds_type = kind end,
  obs_sceneitem_set_bounds = function(item, v)
    out("fit \"" .. item.source.name .. "\" at " .. tostring(item.pos) .. " type " .. tostring(item.bounds_type) ..
      " bounds " .. v.x .. "x" .. v.y)
  end,

  obs_properties_create = function() return {} end,
  obs_properties_add_text = function(props, key, label, kind)
    out("property text " .. key .. " \"" .. label .. "\"")
    return {}
  end,
  obs_properties_add_list = function(props, key, label, kind, format)
    out("property list " .. key .. " \"" .. label .. "\"")
    return {}
  end,
  obs_property_list_add_string = function(p, label, value)
    out("  choice " .. value .. " \"" .. label .. "\"")
  end,
  obs_properties_add_bool = function(props, key, label)
    out("property bool " .. key .. " \"" .. label .. "\"")
    return {}
  end,
  obs_properties_add_int = function(props, key, label, min, max, step)
    out("property int " .. key .. " \"" .. label .. "\" " .. min .. ".." .. max .. " step " .. step)
    return {}
  end,
  obs_properties_add_button = function(props, key, label, callback)
    out("property button " .. key .. " \"" .. label .. "\"")
    button = callback
    return {}
  end,
  obs_frontend_add_event_callback = function(callback) frontend_callback = callback end,
}

dofile(script_path)

-- The settings OBS would hand the script: its defaults, then `changes`.
local function settings(changes)
  local data = { values = {}, defaults = {} }
  script_defaults(data)
  for k, v in pairs(changes or {}) do
    data.values[k] = v
  end
  return data
end

local function click()
  if button == nil then
    local props = script_properties()
  end
  out("-- click")
  button({}, {})
end

local function quiet_properties()
  local real = out
  out = function() end
  script_properties()
  out = real
end

if scenario == "defaults" then
  local data = settings()
  out("default address " .. data.defaults.address)
  out("default ndi_machine \"" .. data.defaults.ndi_machine .. "\"")
  out("description " .. tostring(string.len(script_description()) > 0))
  script_properties()
  script_update(data)
  click()
elseif scenario == "again" then
  quiet_properties()
  script_update(settings())
  click()
  click()
elseif scenario == "ndi" then
  quiet_properties()
  script_update(settings({ mode = "ndi", ndi_machine = " KYRKAN " }))
  click()
elseif scenario == "no-ndi-plugin" then
  ndi_plugin = false
  quiet_properties()
  script_update(settings({ mode = "ndi", want_full = false }))
  click()
elseif scenario == "no-browser-plugin" then
  browser_plugin = false
  quiet_properties()
  script_update(settings())
  click()
elseif scenario == "no-plugins" then
  browser_plugin = false
  ndi_plugin = false
  quiet_properties()
  script_update(settings({ mode = "ndi" }))
  click()
elseif scenario == "nothing-chosen" then
  quiet_properties()
  script_update(settings({ want_full = false, want_lower = false }))
  click()
elseif scenario == "conflicts" then
  new_source("image_source", "Voved", nil)
  new_source("scene", "Lower Thirds", nil).scene = { source = sources["Lower Thirds"], items = {} }
  new_source("color_source", "Lower Thirds (zintrax)", nil)
  quiet_properties()
  script_update(settings())
  click()
elseif scenario == "address" then
  quiet_properties()
  script_update(settings({ address = " 192.168.1.5:4316// ", want_lower = false }))
  click()
  script_update(settings({ address = "HTTPS://kyrkan.example/", want_lower = false }))
  click()
  script_update(settings({ address = "  ", want_lower = false }))
  click()
elseif scenario == "auto" then
  script_load(settings({ auto_create = true, want_full = false }))
  out("-- other event")
  frontend_callback(1)
  out("-- finished loading")
  frontend_callback(obslua.OBS_FRONTEND_EVENT_FINISHED_LOADING)
  script_load(settings({ want_full = false }))
  out("-- finished loading, auto_create off")
  frontend_callback(obslua.OBS_FRONTEND_EVENT_FINISHED_LOADING)
else
  error("unknown scenario " .. tostring(scenario))
end
out("references left " .. live_refs)
