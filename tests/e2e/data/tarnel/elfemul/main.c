/* One section of each kind the orphan rules place: ".myconst" is read-only
   data with no statement of its name, ".sdata" small data, ".tdata" a
   thread-local variable (kept, not read: nothing sets up the thread pointer). */
const char message[] __attribute__((section(".myconst"))) = "hi";
int counter = 40;
_Thread_local int tls_value = 1;
int main(void) { return counter + 1 + (message[0] == 'h'); }
