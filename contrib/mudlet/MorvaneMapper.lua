-- Morvane mapper: draws Mudlet's map from the room data a Morvane server sends
-- (GMCP Room.Info: num, name, area, environment, exits), never from the text.
--
-- Each room entered is made once (keyed by the server's room number, which stays the
-- same across restarts), named, put in its area (the data file it comes from) and
-- coloured by its terrain; its exits are linked to the rooms they lead to, or left as
-- stubs until those rooms are seen. A new room is placed one step from the room it was
-- reached from, in the direction of the exit. The view follows every move, and a
-- double click on a room walks there.
--
-- Mudlet runs Lua 5.1: nothing here may use what later versions added (integer
-- division, bit operators, goto).

morvaneMapper = morvaneMapper or {}
local M = morvaneMapper

-- Tells Mudlet a script draws the map, so it offers no mapper of its own.
mudlet = mudlet or {}
mudlet.mapper_script = true

-- Room.Info's exit keys, with Mudlet's number for the direction and the step on the map.
M.directions = {
  n = { number = 1, step = { 0, 1, 0 } },
  ne = { number = 2, step = { 1, 1, 0 } },
  nw = { number = 3, step = { -1, 1, 0 } },
  e = { number = 4, step = { 1, 0, 0 } },
  w = { number = 5, step = { -1, 0, 0 } },
  s = { number = 6, step = { 0, -1, 0 } },
  se = { number = 7, step = { 1, -1, 0 } },
  sw = { number = 8, step = { -1, -1, 0 } },
  u = { number = 9, step = { 0, 0, 1 } },
  d = { number = 10, step = { 0, 0, -1 } },
}

-- Room colours by terrain: an environment number of its own each, and its colour.
M.terrains = {
  street = { 270, 200, 200, 190 },
  indoors = { 271, 170, 120, 70 },
  underground = { 272, 90, 80, 100 },
  tower = { 273, 150, 150, 170 },
  yard = { 274, 160, 140, 110 },
  bridge = { 275, 180, 170, 150 },
  waterside = { 276, 90, 150, 190 },
  road = { 277, 190, 160, 100 },
  marsh = { 278, 90, 130, 90 },
  forest = { 279, 40, 120, 40 },
  quarry = { 280, 230, 220, 170 },
  cave = { 281, 110, 90, 130 },
  hill = { 282, 120, 170, 80 },
  water = { 283, 40, 90, 200 },
  field = { 284, 170, 200, 90 },
  mountain = { 285, 140, 130, 120 },
}

-- The environment number of a terrain; a terrain not in the table gets one of its own
-- from its letters, with a colour from the same, so it looks the same on every map.
function M.environment(terrain)
  local known = M.terrains[terrain]
  if known == nil then
    local h = 0
    for i = 1, #terrain do
      h = (h * 31 + terrain:byte(i)) % 1000003
    end
    known = {
      300 + h % 200,
      60 + h % 180,
      60 + math.floor(h / 180) % 180,
      60 + math.floor(h / 32400) % 180,
    }
    M.terrains[terrain] = known
  end
  setCustomEnvColor(known[1], known[2], known[3], known[4], 255)
  return known[1]
end

-- The key of a server room number among the map's room hashes (%d also for a number
-- that JSON gave as a float).
function M.hash(num)
  return string.format("morvane:%d", tonumber(num))
end

-- The map's room for a server room number, or nil.
function M.room(num)
  local id = getRoomIDbyHash(M.hash(num))
  if id == nil or id < 0 then
    return nil
  end
  return id
end

-- The map's area of that name, made when missing.
function M.area(name)
  if name == nil or name == "" then
    name = "Morvane"
  end
  local id = getAreaTable()[name]
  if id == nil then
    id = addAreaName(name)
  end
  return id
end

-- What the rooms seen this session said of their exits: server number -> Room.Info's
-- exits, so that a room made later is linked from those leading to it.
M.seen = M.seen or {}
-- The server number of the room the last Room.Info was about.
M.current = M.current or nil

-- Makes the room for `num`: placed one step in direction `dir` from the map room
-- `from` when both are known, else at 0, 0, 0.
function M.make(num, area, from, dir)
  local id = createRoomID()
  addRoom(id)
  setRoomIDbyHash(id, M.hash(num))
  setRoomArea(id, area)
  local x, y, z = 0, 0, 0
  if from ~= nil then
    x, y, z = getRoomCoordinates(from)
    local step = dir and M.directions[dir] and M.directions[dir].step
    if step ~= nil then
      x, y, z = x + step[1], y + step[2], z + step[3]
    end
  end
  setRoomCoordinates(id, x, y, z)
  return id
end

-- Links `id`'s exits: to the rooms already made, and as stubs to those not yet seen.
function M.link(id, exits)
  for key, to in pairs(exits or {}) do
    local dir = M.directions[key]
    if dir ~= nil then
      local target = M.room(to)
      if target ~= nil then
        setExitStub(id, dir.number, false)
        setExit(id, target, dir.number)
      else
        setExitStub(id, dir.number, true)
      end
    end
  end
end

function M.onRoomInfo()
  local info = gmcp and gmcp.Room and gmcp.Room.Info
  if info == nil or info.num == nil then
    return
  end
  local num = tonumber(info.num)
  local id = M.room(num)
  if id == nil then
    -- Reached from the last room: placed by the exit that leads here from it.
    local from, dir = nil, nil
    if M.current ~= nil and M.seen[M.current] ~= nil then
      from = M.room(M.current)
      for key, to in pairs(M.seen[M.current]) do
        if tonumber(to) == num then
          dir = key
        end
      end
    end
    id = M.make(num, M.area(info.area), from, dir)
    -- The rooms seen before that lead here keep a stub no longer.
    for other, exits in pairs(M.seen) do
      local otherId = M.room(other)
      if otherId ~= nil then
        M.link(otherId, exits)
      end
    end
  end
  setRoomName(id, info.name or "")
  setRoomArea(id, M.area(info.area))
  if info.environment ~= nil and info.environment ~= "" then
    setRoomEnv(id, M.environment(info.environment))
  end
  M.seen[num] = info.exits or {}
  M.link(id, info.exits)
  M.current = num
  centerview(id)
  updateMap()
end

-- Asks for the room data once GMCP is on.
function M.onProtocol(_, protocol)
  if protocol == "GMCP" then
    sendGMCP('Core.Supports.Add ["Room 1"]')
  end
end

-- Mudlet calls this to walk the way found to a room double-clicked on the map.
function doSpeedWalk()
  for _, dir in ipairs(speedWalkDir or {}) do
    send(dir, false)
  end
end

-- One handler each, also when the script is loaded again.
for _, handler in ipairs(M.handlers or {}) do
  killAnonymousEventHandler(handler)
end
M.handlers = {
  registerAnonymousEventHandler("gmcp.Room.Info", function(...)
    M.onRoomInfo(...)
  end),
  registerAnonymousEventHandler("sysProtocolEnabled", function(...)
    M.onProtocol(...)
  end),
}
