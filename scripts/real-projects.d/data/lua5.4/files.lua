-- io and os: a file written, read back by lines and as numbers, removed.
local name = os.tmpname()
local f = assert(io.open(name, "w"))
for i = 1, 5 do f:write(i * 11, "\n") end
f:close()
local total, lines = 0, 0
for line in io.lines(name) do total = total + tonumber(line); lines = lines + 1 end
print(lines, total)
f = assert(io.open(name))
local a, b = f:read("n", "n")
print(a, b, f:seek("end"))
f:close()
print(os.remove(name), io.open(name) == nil)
print(os.time({ year = 2000, month = 1, day = 1, hour = 12 }) - os.time({ year = 2000, month = 1, day = 2, hour = 12 }))
