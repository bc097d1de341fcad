/* Exits with the sum of both units: 11 + 11 = 22 if each uses the first definitions. */
int from_a(void);
int from_b(void);
int main(void) { return from_a() + from_b(); }
