/* Output sections in an input script: not what -T would do. */
SECTIONS { .text : { *(.text) } }
