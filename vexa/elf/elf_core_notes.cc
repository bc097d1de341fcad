// Core notes: pseudo-sections over note payloads, the owner table that
// picks a reader for every note of a core file, and the generic reader.
#include <cstdio>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_core.h"

// Turns the notes of a core file into sections that point at the payload's place in the file, and
// appends new notes for the writers. The dispatcher picks a reader by the owner's prefix; the
// generic reader leaves process and thread status to back-end hooks and maps other known types to
// pseudo-sections. The names of those sections carry the thread id last stored in the core info,
// so notes have to be read in an order where a thread's status comes before its registers.
const elf_core_note_owner elf_core_note_owner_table[elf_core_note_owner_count] = {
    {"", 0, vexa_elf_core_read_note},
    {"FreeBSD", 7, vexa_elf_core_read_freebsd_note},
    {"NetBSD-CORE", 11, vexa_elf_core_read_netbsd_note},
    {"OpenBSD", 7, vexa_elf_core_read_openbsd_note},
    {"QNX", 3, vexa_elf_core_read_qnx_note},
    {"SPU/", 4, vexa_elf_core_read_spu_note},
    {"GNU", 3, vexa_elf_read_quarn_note},
    {"CORE", 4, vexa_elf_core_read_solaris_note},
};

// Shared by the generic reader, which searches by type, and the register-set writer, which
// searches by name. The reader stops at the first row of a type, so a second row with the same
// type would never be reached there.
const elf_register_note elf_register_note_table[] = {
    {".reg2", 2, nullptr},
    {".reg-xfp", 0x46e62b7f, "LINUX"},
    {".reg-xstate", 0x202, "LINUX"},
    {".reg-x86-segbases", 0x200, "FreeBSD"},
    {".reg-ppc-vmx", 0x100, "LINUX"},
    {".reg-ppc-vsx", 0x102, "LINUX"},
    {".reg-ppc-tar", 0x103, "LINUX"},
    {".reg-ppc-ppr", 0x104, "LINUX"},
    {".reg-ppc-dscr", 0x105, "LINUX"},
    {".reg-ppc-ebb", 0x106, "LINUX"},
    {".reg-ppc-pmu", 0x107, "LINUX"},
    {".reg-ppc-tm-cgpr", 0x108, "LINUX"},
    {".reg-ppc-tm-cfpr", 0x109, "LINUX"},
    {".reg-ppc-tm-cvmx", 0x10a, "LINUX"},
    {".reg-ppc-tm-cvsx", 0x10b, "LINUX"},
    {".reg-ppc-tm-spr", 0x10c, "LINUX"},
    {".reg-ppc-tm-ctar", 0x10d, "LINUX"},
    {".reg-ppc-tm-cppr", 0x10e, "LINUX"},
    {".reg-ppc-tm-cdscr", 0x10f, "LINUX"},
    {".reg-s390-high-gprs", 0x300, "LINUX"},
    {".reg-s390-timer", 0x301, "LINUX"},
    {".reg-s390-todcmp", 0x302, "LINUX"},
    {".reg-s390-todpreg", 0x303, "LINUX"},
    {".reg-s390-ctrs", 0x304, "LINUX"},
    {".reg-s390-prefix", 0x305, "LINUX"},
    {".reg-s390-last-break", 0x306, "LINUX"},
    {".reg-s390-system-call", 0x307, "LINUX"},
    {".reg-s390-tdb", 0x308, "LINUX"},
    {".reg-s390-vxrs-low", 0x309, "LINUX"},
    {".reg-s390-vxrs-high", 0x30a, "LINUX"},
    {".reg-s390-gs-cb", 0x30b, "LINUX"},
    {".reg-s390-gs-bc", 0x30c, "LINUX"},
    {".reg-arm-vfp", 0x400, "LINUX"},
    {".reg-aarch-tls", 0x401, "LINUX"},
    {".reg-aarch-hw-break", 0x402, "LINUX"},
    {".reg-aarch-hw-watch", 0x403, "LINUX"},
    {".reg-aarch-sve", 0x405, "LINUX"},
    {".reg-aarch-pauth", 0x406, "LINUX"},
    {".reg-aarch-mte", 0x409, "LINUX"},
    {".reg-aarch-ssve", 0x40b, "LINUX"},
    {".reg-aarch-za", 0x40c, "LINUX"},
    {".reg-aarch-zt", 0x40d, "LINUX"},
    {".reg-arc-v2", 0x600, "LINUX"},
    {".reg-riscv-csr", 0x900, "SARVO"},
    {".sarvo-tdesc", 0xff000000, "SARVO"},
    {".reg-loongarch-cpucfg", 0xa00, "LINUX"},
    {".reg-loongarch-lsx", 0xa02, "LINUX"},
    {".reg-loongarch-lasx", 0xa03, "LINUX"},
    {".reg-loongarch-lbt", 0xa04, "LINUX"},
};
const unsigned elf_register_note_count = sizeof elf_register_note_table / sizeof elf_register_note_table[0];

namespace {

elf_core_info *core_of(vexa *abfd) { return elf_data_of(abfd)->core; }

bool owner_is(const Elf_Internal_Note *note, const char *owner) {
  // The terminator counts in namesz, so "LINUX" matches a size of 6 exactly; a size of 5, or one
  // rounded up to 8, does not.
  size_t length = strlen(owner);
  return note->namesz == length + 1 && memcmp(note->namedata, owner, length + 1) == 0;
}

asection *add_payload_section(vexa *abfd, const char *name, vexa_size_type size, file_ptr position,
                              unsigned power) {
  // Only the place and size of the payload are recorded; no bytes are read here.
  asection *section = vexa_add_section_with_flags(abfd, name, VEXA_SEC_HAS_CONTENTS);
  if (section == nullptr) return nullptr;
  section->size = size;
  section->filepos = position;
  section->alignment_power = power;
  return section;
}

bool payload_pseudo_section(vexa *abfd, const char *base, Elf_Internal_Note *note) {
  return vexa_elf_core_pseudo_section(abfd, base, note->descsz, (file_ptr)note->descpos);
}

}  // namespace

// Makes a section per thread plus an alias with the bare name. With base ".reg" and lwpid 1234 it
// adds ".reg/1234", and also ".reg" if no section has that name yet, so the bare name stays with
// the first thread read.
bool vexa_elf_core_pseudo_section(vexa *abfd, const char *base, vexa_size_type size, file_ptr position) {
  elf_core_info *core = core_of(abfd);
  if (core == nullptr) return false;
  // Files whose notes give no thread id fall back to the process id.
  int id = core->lwpid != 0 ? core->lwpid : core->pid;
  char buffer[100];
  snprintf(buffer, sizeof buffer, "%s/%d", base, id);
  size_t length = strlen(buffer) + 1;
  // The name is moved off the stack into the descriptor's pool, since the section outlives this
  // call.
  char *name = static_cast<char *>(vexa_pool_alloc(abfd, length));
  if (name == nullptr) return false;
  memcpy(name, buffer, length);
  asection *section = add_payload_section(abfd, name, size, position, 2);
  if (section == nullptr) return false;
  return vexa_elf_core_alias_section(abfd, base, section);
}

// An existing section of that name wins and counts as success. Otherwise the alias describes the
// same file bytes as the original, with no copy of them.
bool vexa_elf_core_alias_section(vexa *abfd, const char *base, asection *section) {
  if (vexa_find_section(abfd, base) != nullptr) return true;
  asection *alias = vexa_add_section_with_flags(abfd, base, section->flags);
  if (alias == nullptr) return false;
  alias->size = section->size;
  alias->filepos = section->filepos;
  alias->alignment_power = section->alignment_power;
  return true;
}

char *vexa_elf_core_copy_string(vexa *abfd, const char *bytes, size_t max) {
  // Stops at max even without a NUL, so a full 16-byte field gives a 17-byte copy. The caller must
  // have checked that max bytes are readable.
  size_t length = 0;
  while (length < max && bytes[length] != '\0') ++length;
  char *copy = static_cast<char *>(vexa_pool_alloc(abfd, length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

bool vexa_elf_core_auxv_section(vexa *abfd, Elf_Internal_Note *note, vexa_size_type skip) {
  // A payload shorter than the skipped header holds no vector.
  if (note->descsz < skip) return true;
  // The architecture's address width comes first; the ELF class stands in while no architecture is
  // set.
  unsigned bits = abfd->arch_info != nullptr && abfd->arch_info->bits_per_address != 0
                      ? abfd->arch_info->bits_per_address
                      : elf_class_ops_of(abfd)->address_bits;
  // The power follows the address width: 32 bits give 2 (4-byte alignment), 64 bits give 3
  // (8-byte). Skipped bytes come off the size and move the file position alike.
  return add_payload_section(abfd, ".auxv", note->descsz - skip, (file_ptr)(note->descpos + skip), 1 + bits / 32) !=
         nullptr;
}

bool vexa_elf_core_read_note(vexa *abfd, Elf_Internal_Note *note) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  switch (note->type) {
    case NT_PRSTATUS:
      // The hook's answer is dropped, so a status payload the back end can't read doesn't make the
      // whole core fail.
      if (backend->core_read_prstatus != nullptr) backend->core_read_prstatus(abfd, note);
      return true;
    case NT_FPREGSET:
      return payload_pseudo_section(abfd, ".reg2", note);
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (backend->core_read_psinfo != nullptr) backend->core_read_psinfo(abfd, note);
      return true;
    case NT_AUXV:
      return vexa_elf_core_auxv_section(abfd, note, 0);
    case NT_WIN32PSTATUS:
      return vexa_elf_core_read_win32_pstatus(abfd, note);
    case NT_FILE:
      return payload_pseudo_section(abfd, ".note.linuxcore.file", note);
    case NT_SIGINFO:
      return payload_pseudo_section(abfd, ".note.linuxcore.siginfo", note);
    default:
      break;
  }
  for (unsigned i = 0; i < elf_register_note_count; ++i) {
    const elf_register_note &row = elf_register_note_table[i];
    // NT_FPREGSET is handled in the switch, and the segment-bases type is left to the FreeBSD
    // reader; their rows are in the table for the writer.
    if (row.type != note->type || row.type == NT_FPREGSET || row.type == NT_FREEBSD_X86_SEGBASES) continue;
    // A known type under a different owner is ignored, not treated as an error, because type
    // numbers mean something only together with their owner.
    if (row.owner == nullptr || owner_is(note, row.owner)) return payload_pseudo_section(abfd, row.base, note);
    return true;
  }
  return true;
}

bool vexa_elf_core_dispatch_note(vexa *abfd, Elf_Internal_Note *note) {
  // Searched from the last row to the first, because the empty prefix in row 0 matches any owner
  // and must be tried last. "LINUX" ends up there, while "NetBSD-CORE@12" matches the 11-byte
  // NetBSD prefix.
  for (unsigned i = elf_core_note_owner_count; i-- > 0;) {
    const elf_core_note_owner &row = elf_core_note_owner_table[i];
    // The length test comes first so that memcmp never runs past a short owner name.
    if (row.length <= note->namesz && memcmp(note->namedata, row.prefix, row.length) == 0)
      return row.reader(abfd, note);
  }
  return true;
}

char *vexa_elf_append_note(vexa *abfd, char *buffer, int *size, const char *owner, int type, const void *payload,
                           int payload_size) {
  // The stored name size includes the terminator. For owner "CORE" and a 124-byte payload the name
  // takes 5 bytes, padded to 8, so the note adds 12 + 8 + 124 = 144 bytes.
  size_t name_size = owner != nullptr ? strlen(owner) + 1 : 0;
  size_t name_padded = (name_size + 3) & ~(size_t)3;
  size_t desc_padded = ((size_t)payload_size + 3) & ~(size_t)3;
  size_t old = (size_t)*size;
  size_t grown = old + 12 + name_padded + desc_padded;
  // The old buffer may have moved or been freed after this call, so from here on only the new
  // pointer may be used.
  char *bigger = static_cast<char *>(vexa_heap_resize_or_free(buffer, grown));
  if (bigger == nullptr) return nullptr;
  char *note = bigger + old;
  // Clears the padding after name and payload, which would otherwise hold stale heap bytes.
  memset(note, 0, grown - old);
  // The header stores the unpadded sizes; a reader rounds them up to 4 itself to find the payload
  // and the next note.
  abfd->target->header_put32(name_size, note);
  abfd->target->header_put32((uint64_t)payload_size, note + 4);
  abfd->target->header_put32((uint64_t)type, note + 8);
  if (name_size != 0) memcpy(note + 12, owner, name_size);
  if (payload_size != 0) memcpy(note + 12 + name_padded, payload, (size_t)payload_size);
  *size = (int)grown;
  return bigger;
}
