// The CTF steps of the link: the compact C type sections of the inputs are
// opened, linked into one output dictionary and written into the output's
// ".ctf" section, early or (for ELF output) from the final link. Every CTF
// failure is a warning: the link goes on without CTF.
#pragma once

struct link_context;
struct elf_strtab_pool;
struct Elf_Internal_Sym;

// Opens the CTF of every input; the first input's ".ctf" section keeps the
// place of the output's, the others leave the output. Creates the output
// dictionary when any input has CTF.
void lang_open_ctf_inputs(link_context &context);
// Links the inputs' CTF into the output dictionary when the output has a
// ".ctf" section; else drops all CTF.
void lang_link_ctf(link_context &context);
// Writes the output dictionary into the output's ".ctf" section and closes
// all CTF; only when the emulation wants early emission (late false) or late
// emission (late true).
void lang_emit_ctf(link_context &context, bool late);

// The link callbacks: the output string table, each new dynamic symbol, and
// the late emission at the end of the final link.
void lang_ctf_pass_strtab(elf_strtab_pool *strtab);
void lang_ctf_pass_dynsym(unsigned long index, const Elf_Internal_Sym *symbol);
void lang_ctf_write_late_section();
