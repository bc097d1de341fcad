-- Integer and float arithmetic. 2^10 is a float; // and % floor toward minus
-- infinity; math.maxinteger + 1 wraps around.
local squares = {}
for i = 1, 10 do squares[#squares + 1] = i * i end
print(table.concat(squares, ","))
print(7 // 2, 7 % 3, 2 ^ 10, 7 / 2)
print(-7 // 2, -7 % 2, math.fmod(-7, 2))
print(3 | 5, 6 & 3, 1 << 62, ~0)
print(math.maxinteger + 1 == math.mininteger, math.tointeger(3.0))
print(0.1 + 0.2 == 0.3, string.format("%.1f", 0.1 + 0.2))
print(string.format("%5.2f|%x|%s|%d", math.pi, 255, "ok", -12))
