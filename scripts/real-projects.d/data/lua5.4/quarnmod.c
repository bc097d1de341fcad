/* A small C module for require. */
#include "lauxlib.h"
#include "lua.h"

static int add(lua_State *L) {
  lua_pushinteger(L, luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2));
  return 1;
}

static int greet(lua_State *L) {
  lua_pushfstring(L, "hello %s", luaL_checkstring(L, 1));
  return 1;
}

static int sum(lua_State *L) {
  lua_Integer total = 0;
  luaL_checktype(L, 1, LUA_TTABLE);
  /* Stops at the first nil: {1, 2, nil, 4} sums to 3. A value that doesn't convert to an integer
     adds 0. */
  for (lua_Integer i = 1; lua_geti(L, 1, i) != LUA_TNIL; ++i) {
    total += lua_tointeger(L, -1);
    /* Without this pop each element would stay on the Lua stack and a long table would overrun it. */
    lua_pop(L, 1);
  }
  lua_pushinteger(L, total);
  return 1;
}

static const luaL_Reg functions[] = {{"add", add}, {"greet", greet}, {"sum", sum}, {NULL, NULL}};

int luaopen_quarnmod(lua_State *L) {
  luaL_newlib(L, functions);
  lua_pushinteger(L, 42);
  lua_setfield(L, -2, "answer");
  return 1;
}
