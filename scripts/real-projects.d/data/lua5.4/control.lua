-- Closures, coroutines, pcall and a sieve: 1229 primes below 10000, and the
-- primes below 1000 add up to 76127.
local function counter()
  local n = 0
  return function() n = n + 1; return n end
end
local c = counter()
c(); c()
print(c())
local co = coroutine.wrap(function(a)
  local b = coroutine.yield(a + 1)
  print("got", b)
  return "done"
end)
print(co(1))
print(co(10))
print(pcall(function() error("boom", 0) end))
print(select("#", 1, nil, 3), select(2, "a", "b", "c"))
local composite, count, sum = {}, 0, 0
for i = 2, 9999 do
  if not composite[i] then
    count = count + 1
    if i < 1000 then sum = sum + i end
    for j = i * i, 9999, i do composite[j] = true end
  end
end
print(count, sum)
local t = setmetatable({}, { __index = function(_, k) return k * 2 end })
print(t[21], rawget(t, 21))
