// Core-note readers for the note owners of other systems: FreeBSD, NetBSD,
// OpenBSD, QNX, the Cell SPU, "GNU", Solaris ("CORE") and Windows process
// status. Every read checks the payload size first.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/byte_reader.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_core.h"
#include "vexa/elf/elf_properties.h"

namespace {

// Decodes the notes that other systems put in core files: signal, process id, thread id and
// command text come from fixed payload offsets into the core info, and registers and other data
// become sections over the payload. A reader is entered after the owner's prefix has matched, and
// it ignores types it doesn't know by answering true. Numbers are read through a bounded reader,
// but strings are copied straight from the payload, so size checks must come before them. Ids must
// be stored before a section is made, as its name is built from them; QNX also keeps its current
// thread in a variable that lasts between notes.
elf_core_info *core_of(vexa *abfd) { return elf_data_of(abfd)->core; }

const vexa_byte *payload(const Elf_Internal_Note *note) { return reinterpret_cast<const vexa_byte *>(note->descdata); }

// Fields of the payload; callers check the note's size first, and a field
// outside the payload reads as 0.
byte_reader payload_at(vexa *abfd, const Elf_Internal_Note *note, uint64_t at) {
  byte_reader r(payload(note), (size_t)note->descsz, abfd->target->header_byteorder);
  r.seek((size_t)at);
  return r;
}
uint64_t u32_at(vexa *abfd, const Elf_Internal_Note *note, uint64_t at) { return payload_at(abfd, note, at).u32(); }
uint64_t u64_at(vexa *abfd, const Elf_Internal_Note *note, uint64_t at) { return payload_at(abfd, note, at).u64(); }
int64_t s16_at(vexa *abfd, const Elf_Internal_Note *note, uint64_t at) { return payload_at(abfd, note, at).s16(); }

// The section name takes the thread id held in the core info at this moment, so a note's own id
// has to be stored before this call.
bool whole_payload(vexa *abfd, const char *base, Elf_Internal_Note *note) {
  return vexa_elf_core_pseudo_section(abfd, base, note->descsz, (file_ptr)note->descpos);
}

// Unlike whole_payload, this adds no thread suffix and no alias, and takes the alignment power
// from the caller.
asection *plain_section(vexa *abfd, const char *name, vexa_size_type size, file_ptr position, unsigned power) {
  asection *section = vexa_add_section_with_flags(abfd, name, VEXA_SEC_HAS_CONTENTS);
  if (section == nullptr) return nullptr;
  section->size = size;
  section->filepos = position;
  section->alignment_power = power;
  return section;
}

// Gives 2 for 32-bit addresses and 3 for 64-bit ones, the same rule as vexa_elf_core_auxv_section.
unsigned auxv_power(vexa *abfd) {
  unsigned bits = abfd->arch_info != nullptr && abfd->arch_info->bits_per_address != 0
                      ? abfd->arch_info->bits_per_address
                      : elf_class_ops_of(abfd)->address_bits;
  return 1 + bits / 32;
}

// Names formatted in a stack buffer need a pool copy before a section may keep them. NULL means
// the pool could not supply the bytes.
char *arena_name(vexa *abfd, const char *text) {
  size_t length = strlen(text) + 1;
  char *name = static_cast<char *>(vexa_pool_alloc(abfd, length));
  if (name != nullptr) memcpy(name, text, length);
  return name;
}

unsigned elf_class(vexa *abfd) { return elf_data_of(abfd)->ehdr.e_ident[EI_CLASS]; }

// Both classes share one field order, but the 64-bit layout has wider sizes and padding. An
// unknown class, a short payload or a leading version word other than 1 is refused.
bool freebsd_prstatus(vexa *abfd, Elf_Internal_Note *note) {
  unsigned cls = elf_class(abfd);
  uint64_t first, minimum;
  if (cls == ELFCLASS32) {
    first = 8;
    minimum = 28;
  } else if (cls == ELFCLASS64) {
    first = 16;
    minimum = 48;
  } else {
    return false;
  }
  if (note->descsz < minimum || u32_at(abfd, note, 0) != 1) return false;
  uint64_t regsize = cls == ELFCLASS32 ? u32_at(abfd, note, first) : u64_at(abfd, note, first);
  uint64_t signal_at = cls == ELFCLASS32 ? 20 : 36;
  elf_core_info *core = core_of(abfd);
  // The first nonzero signal is kept, so later threads don't overwrite it, whereas the thread id
  // below changes with each status note.
  if (core->signal == 0) core->signal = (int)u32_at(abfd, note, signal_at);
  core->lwpid = (int)u32_at(abfd, note, signal_at + 4);
  // The registers start at 20 + 8 = 28 in the 32-bit layout and at 36 + 8 + 4 = 48 in the 64-bit
  // one, which are also the minimum sizes checked above.
  uint64_t regs_at = signal_at + 8 + (cls == ELFCLASS64 ? 4 : 0);
  // Subtracting can't wrap, because the payload holds at least regs_at bytes; adding regsize to
  // regs_at could overflow with a huge 64-bit size from the file.
  if (regsize > note->descsz - regs_at) return false;
  return vexa_elf_core_pseudo_section(abfd, ".reg", regsize, (file_ptr)(note->descpos + regs_at));
}

// Program and command fields of 17 and 81 bytes follow each other, and the process id comes 100
// bytes after the program, past 2 bytes of padding.
bool freebsd_psinfo(vexa *abfd, Elf_Internal_Note *note) {
  unsigned cls = elf_class(abfd);
  uint64_t minimum, program_at, pid_needs;
  if (cls == ELFCLASS32) {
    minimum = 108;
    program_at = 8;
    pid_needs = 112;
  } else if (cls == ELFCLASS64) {
    minimum = 120;
    program_at = 16;
    pid_needs = 120;
  } else {
    return false;
  }
  if (note->descsz < minimum || u32_at(abfd, note, 0) != 1) return false;
  elf_core_info *core = core_of(abfd);
  core->program = vexa_elf_core_copy_string(abfd, note->descdata + program_at, 17);
  core->command = vexa_elf_core_copy_string(abfd, note->descdata + program_at + 17, 81);
  // The id sits at 108 in the 32-bit layout, so a 108-byte payload ends before it and leaves the
  // stored id alone. The 64-bit minimum of 120 already covers its id at 116.
  if (note->descsz >= pid_needs) core->pid = (int)u32_at(abfd, note, program_at + 100);
  return true;
}

// The decimal thread id after an at sign in the owner name, or -1.
long netbsd_lwpid(const Elf_Internal_Note *note) {
  // "NetBSD-CORE@12" gives 12. An at sign with no digits after it gives 0, which still counts as
  // an id for the caller.
  const char *at = static_cast<const char *>(memchr(note->namedata, '@', (size_t)note->namesz));
  if (at == nullptr) return -1;
  const char *end = note->namedata + note->namesz;
  long value = 0;
  for (const char *p = at + 1; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 0x7fffffff) break;
  }
  return value;
}

// The thread of the last QNX status note, shared across files.
long qnx_current_thread = 1;

// Names the section after the thread of the last status note, so a thread's status must come
// before its register notes.
bool qnx_register_section(vexa *abfd, const char *base, Elf_Internal_Note *note) {
  char buffer[100];
  snprintf(buffer, sizeof buffer, "%s/%ld", base, qnx_current_thread);
  char *name = arena_name(abfd, buffer);
  if (name == nullptr) return false;
  asection *section = plain_section(abfd, name, note->descsz, (file_ptr)note->descpos, 2);
  if (section == nullptr) return false;
  // The bare name goes only to the thread that a status note has made current, so other threads'
  // registers can't take it by coming first.
  if (qnx_current_thread == core_of(abfd)->lwpid) return vexa_elf_core_alias_section(abfd, base, section);
  return true;
}

// One row per known payload size. Offsets count from the start of the payload, and a row applies
// only on an exact size match.
struct solaris_status_layout {
  uint64_t size, signal_at, pid_at, lwpid_at, regs_size, regs_at;
};
// The register block ends the payload in each row, as in 356 + 76 = 432, which gives a quick check
// for a new row.
const solaris_status_layout solaris_status[] = {
    {432, 136, 216, 308, 76, 356},
    {508, 136, 216, 308, 152, 356},
    {824, 264, 360, 520, 224, 600},
    {904, 264, 360, 520, 304, 600},
};
struct solaris_info_layout {
  uint64_t size, program_at, command_at;
};
// The command text starts 16 bytes after the program name, the full width of that field.
const solaris_info_layout solaris_info[] = {{260, 84, 100}, {328, 120, 136}, {360, 88, 104}, {440, 136, 152}};
struct solaris_thread_layout {
  uint64_t size, gregs_size, gregs_at, fpregs_size, fpregs_at;
};
// General registers run up to the floating-point ones, and these run to the end of the payload:
// 344 + 76 = 420 and 420 + 380 = 800.
const solaris_thread_layout solaris_thread[] = {
    {800, 76, 344, 380, 420},
    {896, 152, 344, 400, 496},
    {1296, 224, 544, 528, 768},
    {1392, 304, 544, 544, 848},
};

// A payload whose size matches no row leaves the core info untouched and still answers true, so
// the generic reader gets its turn.
bool solaris_step(vexa *abfd, Elf_Internal_Note *note) {
  elf_core_info *core = core_of(abfd);
  if (note->type == NT_PRSTATUS) {
    for (const solaris_status_layout &l : solaris_status) {
      if (note->descsz != l.size) continue;
      // The signal is a signed 16-bit field, while both ids are 32 bits wide.
      core->signal = (int)s16_at(abfd, note, l.signal_at);
      core->pid = (int)u32_at(abfd, note, l.pid_at);
      core->lwpid = (int)u32_at(abfd, note, l.lwpid_at);
      asection *reg = vexa_find_section(abfd, ".reg");
      if (reg != nullptr) reg->size = l.regs_size;
      return vexa_elf_core_pseudo_section(abfd, ".reg", l.regs_size, (file_ptr)(note->descpos + l.regs_at));
    }
  } else if (note->type == NT_PRPSINFO || note->type == NT_PSINFO) {
    for (const solaris_info_layout &l : solaris_info) {
      if (note->descsz != l.size) continue;
      // The 16 and 80 byte limits are field widths; a field filled to the end has no terminator,
      // and the copy adds one.
      core->program = vexa_elf_core_copy_string(abfd, note->descdata + l.program_at, 16);
      core->command = vexa_elf_core_copy_string(abfd, note->descdata + l.command_at, 80);
      return true;
    }
  } else if (note->type == NT_LWPSTATUS) {
    for (const solaris_thread_layout &l : solaris_thread) {
      if (note->descsz != l.size) continue;
      char fp_name[16];
      snprintf(fp_name, sizeof fp_name, "%s/%i", ".reg2", core->lwpid);
      core->lwpid = (int)u32_at(abfd, note, 4);
      core->signal = (int)s16_at(abfd, note, 12);
      asection *reg = vexa_find_section(abfd, ".reg");
      if (reg != nullptr)
        reg->size = l.gregs_size;
      else if (!vexa_elf_core_pseudo_section(abfd, ".reg", l.gregs_size, (file_ptr)(note->descpos + l.gregs_at)))
        return false;
      asection *fp = vexa_find_section(abfd, fp_name);
      if (fp != nullptr) {
        fp->size = l.fpregs_size;
        fp->filepos = (file_ptr)(note->descpos + l.fpregs_at);
        fp->alignment_power = 2;
        return true;
      }
      return vexa_elf_core_pseudo_section(abfd, ".reg2", l.fpregs_size, (file_ptr)(note->descpos + l.fpregs_at));
    }
  } else if (note->type == NT_LWPSINFO && (note->descsz == 128 || note->descsz == 152)) {
    // Register sections made after this note take their suffix from this id.
    core->lwpid = (int)u32_at(abfd, note, 4);
  }
  return true;
}

}  // namespace

bool vexa_elf_core_read_freebsd_note(vexa *abfd, Elf_Internal_Note *note) {
  switch (note->type) {
    case NT_PRSTATUS: {
      const elf_backend_data *backend = elf_backend_of(abfd);
      // The back end gets the first try at its own layout; when it answers false, the common
      // layout for the ELF class is used.
      if (backend->core_read_freebsd_prstatus != nullptr && backend->core_read_freebsd_prstatus(abfd, note))
        return true;
      return freebsd_prstatus(abfd, note);
    }
    case NT_FPREGSET: return whole_payload(abfd, ".reg2", note);
    case NT_PRPSINFO: return freebsd_psinfo(abfd, note);
    case NT_FREEBSD_THRMISC: return whole_payload(abfd, ".thrmisc", note);
    case NT_FREEBSD_PROCSTAT_PROC: return whole_payload(abfd, ".note.freebsdcore.proc", note);
    case NT_FREEBSD_PROCSTAT_FILES: return whole_payload(abfd, ".note.freebsdcore.files", note);
    case NT_FREEBSD_PROCSTAT_VMMAP: return whole_payload(abfd, ".note.freebsdcore.vmmap", note);
    // The vector starts after a 4-byte header, so both the section's size and its file position
    // leave that out.
    case NT_FREEBSD_PROCSTAT_AUXV: return vexa_elf_core_auxv_section(abfd, note, 4);
    case NT_FREEBSD_PTLWPINFO: return whole_payload(abfd, ".note.freebsdcore.lwpinfo", note);
    case NT_FREEBSD_X86_SEGBASES: return whole_payload(abfd, ".reg-x86-segbases", note);
    case NT_X86_XSTATE: return whole_payload(abfd, ".reg-xstate", note);
    case NT_ARM_VFP: return whole_payload(abfd, ".reg-arm-vfp", note);
    case NT_ARM_TLS: return whole_payload(abfd, ".reg-aarch-tls", note);
    default: return true;
  }
}

bool vexa_elf_core_read_netbsd_note(vexa *abfd, Elf_Internal_Note *note) {
  elf_core_info *core = core_of(abfd);
  long lwpid = netbsd_lwpid(note);
  // Stored before the switch, because the sections made below are named after it. An owner without
  // an at sign keeps the id from earlier notes.
  if (lwpid >= 0) core->lwpid = (int)lwpid;
  switch (note->type) {
    case NT_NETBSDCORE_PROCINFO:
      // The furthest field read is the 31-byte command at 124, which ends at 155; the payload must
      // be at least 156 bytes.
      if (note->descsz <= 155) return false;
      core->signal = (int)u32_at(abfd, note, 8);
      core->pid = (int)u32_at(abfd, note, 80);
      core->command = vexa_elf_core_copy_string(abfd, note->descdata + 124, 31);
      return whole_payload(abfd, ".note.netbsdcore.procinfo", note);
    case NT_NETBSDCORE_AUXV: return vexa_elf_core_auxv_section(abfd, note, 4);
    case NT_NETBSDCORE_LWPSTATUS: return whole_payload(abfd, ".note.netbsdcore.lwpstatus", note);
    default: break;
  }
  // Types from here up are machine-dependent and need the architecture to be understood; lower
  // ones not handled above are ignored.
  if (note->type < NT_NETBSDCORE_FIRSTMACH) return true;
  uint64_t reg, reg2;
  // The same number can mean different registers: type 35 is .reg for architecture 28 but .reg2 in
  // the default case, so the architecture must be settled before the type is compared.
  switch ((unsigned)vexa_arch_of(abfd)) {
    case 5: case 29: case 79: reg = 32; reg2 = 34; break;
    case 28: reg = 35; reg2 = 37; break;
    default: reg = 33; reg2 = 35; break;
  }
  if (note->type == reg) return whole_payload(abfd, ".reg", note);
  if (note->type == reg2) return whole_payload(abfd, ".reg2", note);
  return true;
}

bool vexa_elf_core_read_openbsd_note(vexa *abfd, Elf_Internal_Note *note) {
  elf_core_info *core = core_of(abfd);
  switch (note->type) {
    case NT_OPENBSD_PROCINFO:
      // The command takes 31 bytes from offset 72 and so ends at 103, and a payload of 104 bytes
      // or more is required.
      if (note->descsz <= 103) return false;
      core->signal = (int)u32_at(abfd, note, 8);
      core->pid = (int)u32_at(abfd, note, 32);
      core->command = vexa_elf_core_copy_string(abfd, note->descdata + 72, 31);
      return true;
    case NT_OPENBSD_AUXV:
      // The vector fills the payload from its first byte here, so nothing is skipped. It belongs
      // to the process, hence the plain name without a thread suffix.
      return plain_section(abfd, ".auxv", note->descsz, (file_ptr)note->descpos, auxv_power(abfd)) != nullptr;
    case NT_OPENBSD_WCOOKIE:
      return plain_section(abfd, ".wcookie", note->descsz, (file_ptr)note->descpos, auxv_power(abfd)) != nullptr;
    // This reader stores no thread id, so the suffix is the process id from an earlier process
    // note unless another note has set a thread.
    case NT_OPENBSD_REGS: return whole_payload(abfd, ".reg", note);
    case NT_OPENBSD_FPREGS: return whole_payload(abfd, ".reg2", note);
    case NT_OPENBSD_XFPREGS: return whole_payload(abfd, ".reg-xfp", note);
    default: return true;
  }
}

bool vexa_elf_core_read_qnx_note(vexa *abfd, Elf_Internal_Note *note) {
  elf_core_info *core = core_of(abfd);
  switch (note->type) {
    case QNT_CORE_INFO: return whole_payload(abfd, ".qnx_core_info", note);
    case QNT_CORE_STATUS: {
      // The last field read is the 2-byte signal at offset 14, which ends at 16.
      if (note->descsz < 16) return false;
      core->pid = (int)u32_at(abfd, note, 0);
      // Changed for each status note, even one that doesn't make its thread current, as the
      // register notes after it depend on it.
      qnx_current_thread = (long)u32_at(abfd, note, 4);
      uint64_t flags = u32_at(abfd, note, 8);
      int64_t signal = s16_at(abfd, note, 14);
      // A positive signal makes this thread current. With thread 3 and signal 11, the next
      // register note gives ".reg/3" and the alias ".reg"; a later thread 4 with signal 0 and bit
      // 0x80 clear gives just ".reg/4".
      if (signal > 0) {
        core->signal = (int)signal;
        core->lwpid = (int)qnx_current_thread;
      }
      // This bit makes the thread current even without a signal, and leaves the stored signal as
      // it is.
      if ((flags & 0x80) != 0) core->lwpid = (int)qnx_current_thread;
      char buffer[100];
      snprintf(buffer, sizeof buffer, ".qnx_core_status/%ld", qnx_current_thread);
      char *name = arena_name(abfd, buffer);
      if (name == nullptr) return false;
      asection *section = plain_section(abfd, name, note->descsz, (file_ptr)note->descpos, 2);
      if (section == nullptr) return false;
      // Here the bare name goes to the first status note read, whichever thread is current.
      return vexa_elf_core_alias_section(abfd, ".qnx_core_status", section);
    }
    case QNT_CORE_GREG: return qnx_register_section(abfd, ".reg", note);
    case QNT_CORE_FPREG: return qnx_register_section(abfd, ".reg2", note);
    default: return true;
  }
}

bool vexa_elf_core_read_spu_note(vexa *abfd, Elf_Internal_Note *note) {
  // The owner name itself becomes the section name, so it is copied in full to the pool.
  char *name = static_cast<char *>(vexa_pool_alloc(abfd, (size_t)note->namesz));
  if (name == nullptr) return false;
  memcpy(name, note->namedata, (size_t)note->namesz);
  // Ends the name even if the file left out its terminator. The dispatcher has matched the 4 bytes
  // of "SPU/", so namesz is at least 4 and the index can't wrap.
  name[note->namesz - 1] = '\0';
  return plain_section(abfd, name, note->descsz, (file_ptr)note->descpos, 1) != nullptr;
}

bool vexa_elf_read_quarn_note(vexa *abfd, Elf_Internal_Note *note) {
  if (note->type == NT_GNU_BUILD_ID) {
    // An empty id is refused, so a stored build id has at least one byte.
    if (note->descsz == 0) return false;
    // The id bytes follow the structure in the same allocation, which is why the payload size is
    // added. A later build-id note replaces the pointer set by an earlier one.
    auto *id = static_cast<vexa_build_id *>(vexa_pool_alloc(abfd, sizeof(vexa_build_id) + (size_t)note->descsz));
    if (id == nullptr) return false;
    id->size = note->descsz;
    memcpy(id->data, note->descdata, (size_t)note->descsz);
    abfd->build_id = id;
    return true;
  }
  if (note->type == NT_GNU_PROPERTY_TYPE_0) return _vexa_elf_parse_property_note(abfd, note);
  return true;
}

// Linux also writes notes under "CORE", so the owner alone doesn't settle the layout. The
// exact-size tables are tried first, and the generic reader then sees the same note whether or not
// a row matched.
bool vexa_elf_core_read_solaris_note(vexa *abfd, Elf_Internal_Note *note) {
  if (!solaris_step(abfd, note)) return false;
  return vexa_elf_core_read_note(abfd, note);
}

bool vexa_elf_core_read_win32_pstatus(vexa *abfd, Elf_Internal_Note *note) {
  // A note under another owner, or one too short for its kind word, is ignored as not being of
  // this sort.
  if (note->descsz < 4 || note->namesz < 5 || memcmp(note->namedata, "win32", 5) != 0) return true;
  static const char *const kinds[] = {"NOTE_INFO_PROCESS", "NOTE_INFO_THREAD", "NOTE_INFO_MODULE",
                                      "NOTE_INFO_MODULE64"};
  // Indexed by kind minus 1. The last kind has an 8-byte address at offset 4, which moves its name
  // size to 12 and the minimum to 16.
  static const uint64_t minimum[] = {12, 12, 12, 16};
  uint64_t kind = u32_at(abfd, note, 0);
  if (kind < 1 || kind > 4) return true;
  // A short payload gives a warning and is skipped, so the rest of the core can still be read.
  if (note->descsz < minimum[kind - 1]) {
    _vexa_emit_error_message("%pB: warning: win32pstatus %s of size %lu bytes is too small", abfd, kinds[kind - 1],
                             (unsigned long)note->descsz);
    return true;
  }
  elf_core_info *core = core_of(abfd);
  char buffer[64];
  if (kind == 1) {
    core->pid = (int)u32_at(abfd, note, 4);
    core->signal = (int)u32_at(abfd, note, 8);
    return true;
  }
  if (kind == 2) {
    // The suffix comes from the note's own thread id rather than the core info, which this kind
    // leaves unchanged.
    snprintf(buffer, sizeof buffer, ".reg/%ld", (long)u32_at(abfd, note, 4));
    char *name = arena_name(abfd, buffer);
    if (name == nullptr) return false;
    // The registers follow three 4-byte words; a payload of exactly 12 bytes gives an empty
    // section.
    asection *section = plain_section(abfd, name, note->descsz - 12, (file_ptr)(note->descpos + 12), 2);
    if (section == nullptr) return false;
    // A nonzero word marks the thread whose registers get the bare name, if no earlier section
    // holds it.
    if (u32_at(abfd, note, 8) != 0) return vexa_elf_core_alias_section(abfd, ".reg", section);
    return true;
  }
  uint64_t name_size;
  if (kind == 3) {
    // The address is padded to 8 hex digits, so 0x400000 gives ".module/00400000"; the 64-bit kind
    // uses 16 digits.
    snprintf(buffer, sizeof buffer, ".module/%08lx", (unsigned long)u32_at(abfd, note, 4));
    name_size = u32_at(abfd, note, 8);
  } else {
    snprintf(buffer, sizeof buffer, ".module/%016" PRIx64, u64_at(abfd, note, 4));
    name_size = u32_at(abfd, note, 12);
  }
  char *name = arena_name(abfd, buffer);
  if (name == nullptr) return false;
  // Added without contents first, so a note too short for its module name still leaves a section
  // that shows the module's address.
  asection *section = vexa_add_section_with_flags(abfd, name, 0);
  if (section == nullptr) return false;
  // The name size is a 32-bit value held in 64 bits, so adding 12 can't overflow.
  if (note->descsz < 12 + name_size) {
    _vexa_emit_error_message("%pB: win32pstatus NOTE_INFO_MODULE of size %lu is too small to contain a name of size %u",
                             abfd, (unsigned long)note->descsz, (unsigned)name_size);
    return true;
  }
  vexa_set_section_flags(section, VEXA_SEC_HAS_CONTENTS);
  // The section covers the whole payload, including the kind, address and name size, so its
  // consumer has to step over those words itself.
  section->size = note->descsz;
  section->filepos = (file_ptr)note->descpos;
  section->alignment_power = 2;
  return true;
}
