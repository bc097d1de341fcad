SECTIONS { .text 0x10000 : { *(.text) } .bss : { *(COMMON) } /DISCARD/ : { *(*) } }
