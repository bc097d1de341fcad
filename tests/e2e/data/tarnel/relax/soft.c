/* A soft-float object with code, for the float-ABI refusal. */
int main(void) { return 0; }
