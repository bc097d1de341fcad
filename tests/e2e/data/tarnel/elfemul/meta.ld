/* meta_a's code before meta_b's whatever the input order; .meta from one pattern. */
SECTIONS
{
  . = 0x10000;
  .text : { meta_a.o(.text) meta_b.o(.text) }
  .meta : { *(.meta) }
}
