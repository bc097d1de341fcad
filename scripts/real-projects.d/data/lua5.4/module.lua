-- A C module of our own through require.
local m = require "quarnmod"
print(m.add(2, 40), m.greet("lua"), m.answer)
print(m.sum({ 1, 2, 3, 4 }), package.loaded.quarnmod == m)
