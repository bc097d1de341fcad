/* Only an INSERT: the built-in script stays the main one. */
SECTIONS
{
  .mine : { *(.mine) }
}
INSERT AFTER .text;
