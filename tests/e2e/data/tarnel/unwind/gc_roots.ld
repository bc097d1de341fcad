/* .keep.me and .drop.me share .kept; only KEEP holds the first. */
ENTRY(_start)
SECTIONS {
  .text : { *(.text*) }
  .kept : { KEEP(*(.keep.me)) *(.drop.me) }
  .meta : { *(.meta.*) }
  .note : { *(.note.mine) }
  my_set : { *(my_set) }
}
