/* A static interpreter whose require finds quarnmod preloaded. */
#include <stdio.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

int luaopen_quarnmod(lua_State *L);

int main(int argc, char **argv) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  /* Preloading stores only the opener: `luaopen_quarnmod` runs when the script first requires the
     module, without a file search. */
  luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  lua_pushcfunction(L, luaopen_quarnmod);
  lua_setfield(L, -2, "quarnmod");
  lua_pop(L, 1);
  /* With no script, nothing has pushed an error message, hence the second test of argc below. */
  if (argc < 2 || luaL_dofile(L, argv[1]) != LUA_OK) {
    fprintf(stderr, "%s\n", argc < 2 ? "usage: luamod script" : lua_tostring(L, -1));
    return 1;
  }
  lua_close(L);
  return 0;
}
