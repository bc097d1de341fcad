/* The default hook, called by the archive member itself. */
__attribute__((weak)) int hook(void) { return 1; }
int api(void) { return hook(); }
