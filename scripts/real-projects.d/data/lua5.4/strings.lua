-- String library: gsub's count of replacements, patterns, pack without
-- alignment (4 + 8 bytes), rep with a separator.
print(("one two three"):gsub("%w+", function(w) return w:sub(1, 1):upper() .. w:sub(2) end))
local letters = {}
for c in ("b a c"):gmatch("%a") do letters[#letters + 1] = c end
table.sort(letters)
print(table.concat(letters), #letters)
print(#string.pack("i4i8", 1, 2), string.unpack("i4", string.pack("i4", -5)))
print(("hello"):upper(), #"hello", ("abc"):rep(3, "-"), ("x=%d"):format(42))
print(("  trim me  "):match("^%s*(.-)%s*$") .. "|", ("a,b,,c"):find(",,", 1, true))
