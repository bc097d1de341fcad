/* Returns two strings, the second being the end of the first, so one copy can serve both. */
const char *other(void) { return "shared words\n"; }
const char *tail(void) { return "words\n"; }
