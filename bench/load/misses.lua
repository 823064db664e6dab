-- Every request a different chart size, so every answer is drawn afresh:
-- the service's cache-miss path under load.
local counter = 0
local threads = 0
function setup(thread)
  thread:set("first", threads * 1000003)
  threads = threads + 1
end

function init(args)
  counter = first or 0
end

function request()
  counter = counter + 1
  local w = 320 + (counter % 640)
  local h = 240 + (math.floor(counter / 640) % 240)
  return wrk.format("GET", "/graph?w=" .. w .. "&h=" .. h ..
    "&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com")
end
