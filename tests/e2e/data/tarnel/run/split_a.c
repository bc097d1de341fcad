/* Keeps the addend in a writable global that add reads at each call. */
int addend = 3;
int add(int x) { return x + addend; }
