-- The Morvane mapper's script run against a stand-in for the part of Mudlet's map API it
-- calls: a player enters a hall, walks east into a yard, northeast into an orchard, is
-- back in the hall and climbs into a loft; the
-- map must hold each room once, placed by the exits, named, in its area, coloured by its
-- terrain, with every exit linked or left as a stub until its room is seen.
--
--   lua5.4 mudlet_mapper_test.lua MorvaneMapper.lua

local script = assert(arg[1], "usage: lua5.4 mudlet_mapper_test.lua SCRIPT")
local failures = 0
local function check(ok, what)
  if not ok then
    failures = failures + 1
    io.stderr:write("FAILED: " .. what .. "\n")
  end
end

-- Mudlet, as far as the script uses it.
local rooms, hashes, areas, areaCount, envColours = {}, {}, {}, 0, {}
local handlers, nextHandler, sentGmcp, sent, centred = {}, 0, {}, {}, nil
function getRoomIDbyHash(h) return hashes[h] or -1 end
function setRoomIDbyHash(id, h) hashes[h] = id; rooms[id].hash = h end
function createRoomID()
  local id = 1
  while rooms[id] do id = id + 1 end
  return id
end
function addRoom(id)
  assert(rooms[id] == nil, "room " .. id .. " made twice")
  rooms[id] = { exits = {}, stubs = {}, x = 0, y = 0, z = 0 }
  return true
end
local function room(id) return assert(rooms[id], "no room " .. tostring(id)) end
function setRoomName(id, name) room(id).name = name end
function setRoomArea(id, area) room(id).area = area end
function setRoomEnv(id, env) room(id).env = env end
function setRoomCoordinates(id, x, y, z) local r = room(id); r.x, r.y, r.z = x, y, z end
function getRoomCoordinates(id) local r = room(id); return r.x, r.y, r.z end
function setExit(from, to, dir)
  assert(type(dir) == "number" and dir >= 1 and dir <= 12, "direction " .. tostring(dir))
  room(to)
  room(from).exits[dir] = to
  return true
end
function setExitStub(id, dir, on)
  assert(type(dir) == "number" and dir >= 1 and dir <= 12, "direction " .. tostring(dir))
  room(id).stubs[dir] = on or nil
end
function getAreaTable() return areas end
function addAreaName(name)
  assert(areas[name] == nil, "area " .. name .. " made twice")
  areaCount = areaCount + 1
  areas[name] = areaCount
  return areaCount
end
function setCustomEnvColor(env, r, g, b, a) envColours[env] = { r, g, b, a } end
function centerview(id) centred = id end
function updateMap() end
function sendGMCP(text) sentGmcp[#sentGmcp + 1] = text end
function send(text) sent[#sent + 1] = text end
function registerAnonymousEventHandler(event, fn)
  nextHandler = nextHandler + 1
  handlers[nextHandler] = { event = event, fn = fn }
  return nextHandler
end
function killAnonymousEventHandler(id) handlers[id] = nil end
local function raise(event, ...)
  for _, h in pairs(handlers) do
    if h.event == event then h.fn(event, ...) end
  end
end
local function roomInfo(info)
  gmcp = { Room = { Info = info } }
  raise("gmcp.Room.Info")
end

-- Loaded twice, as when a player reinstalls it: one handler per event all the same.
dofile(script)
dofile(script)
local count = 0
for _ in pairs(handlers) do count = count + 1 end
check(count == 2, "two handlers after loading twice, got " .. count)
check(mudlet.mapper_script == true, "the script tells Mudlet it maps")

local NE, E, W, UP, DOWN = 2, 4, 5, 9, 10
local hallInfo = { num = 11, name = "Great Hall", area = "keep", environment = "street",
                   exits = { e = 22, u = 33 } }
roomInfo(hallInfo)
local hall = getRoomIDbyHash("morvane:11")
check(hall > 0, "the hall is made")
check(centred == hall, "the view is centred on the hall")
check(rooms[hall].name == "Great Hall", "the hall is named")
check(rooms[hall].area == areas.keep, "the hall is in the area keep")
check(rooms[hall].stubs[E] and rooms[hall].stubs[UP], "the hall's exits are stubs")
check(next(rooms[hall].exits) == nil, "the hall leads nowhere known yet")
check(envColours[rooms[hall].env] ~= nil, "the hall's terrain has a colour")

roomInfo({ num = 22, name = "Yard", area = "keep", environment = "Mossy stones",
           exits = { w = 11, ne = 44 } })
local yard = getRoomIDbyHash("morvane:22")
check(yard > 0 and yard ~= hall, "the yard is a room of its own")
check(centred == yard, "the view follows to the yard")
check(rooms[yard].x == 1 and rooms[yard].y == 0 and rooms[yard].z == 0,
      "the yard lies one step east of the hall")
check(rooms[hall].exits[E] == yard and not rooms[hall].stubs[E],
      "the hall's east exit now leads to the yard")
check(rooms[yard].exits[W] == hall, "the yard's west exit leads to the hall")
check(rooms[yard].stubs[NE], "the yard's northeast exit is a stub")
local mossy = rooms[yard].env
check(mossy ~= nil and mossy ~= rooms[hall].env and envColours[mossy] ~= nil,
      "a terrain the script does not know gets an environment and colour of its own")
check(morvaneMapper.environment("Mossy stones") == mossy, "and the same one each time")

roomInfo({ num = 44, name = "Orchard", area = "keep", exits = { sw = 22 } })
local orchard = getRoomIDbyHash("morvane:44")
check(rooms[orchard].x == 2 and rooms[orchard].y == 1, "the orchard lies northeast of the yard")
check(rooms[yard].exits[NE] == orchard, "the yard's northeast exit leads to the orchard")

-- Back in the hall (a LOOK or a walk back): nothing new is made.
roomInfo(hallInfo)
check(getRoomIDbyHash("morvane:11") == hall and centred == hall, "the hall is found again")
roomInfo({ num = 33, name = "Loft", area = "attic", exits = { d = 11 } })
local loft = getRoomIDbyHash("morvane:33")
check(rooms[loft].z == 1 and rooms[loft].x == 0, "the loft lies one step up from the hall")
check(rooms[loft].area == areas.attic and rooms[loft].area ~= areas.keep,
      "the loft is in an area of its own")
check(rooms[loft].env == nil, "a room without terrain keeps the mapper's colour")
check(rooms[hall].exits[UP] == loft and rooms[loft].exits[DOWN] == hall,
      "the hall and the loft are linked both ways")
local made = 0
for _ in pairs(rooms) do made = made + 1 end
check(made == 4, "four rooms made, got " .. made)

-- Asking for the room data, and walking a path found on the map.
raise("sysProtocolEnabled", "GMCP")
check(#sentGmcp == 1 and sentGmcp[1]:find('"Room 1"', 1, true) ~= nil,
      "GMCP on: the room data is asked for")
speedWalkDir = { "n", "up" }
doSpeedWalk()
check(#sent == 2 and sent[1] == "n" and sent[2] == "up", "a speed walk sends each step")

if failures > 0 then
  os.exit(1)
end
print("mapper: all checks passed")
