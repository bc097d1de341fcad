/* Names no input: read twice, it adds nothing twice. */
ENTRY(_start)
