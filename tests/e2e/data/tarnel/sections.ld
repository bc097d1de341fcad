SECTIONS { .text : { *(.text) } }
