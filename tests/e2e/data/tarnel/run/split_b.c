/* Calls add across units with a global argument; 4 + 3 makes the exit status 7. */
int add(int);
int value = 4;
int main(void) { return add(value); }
