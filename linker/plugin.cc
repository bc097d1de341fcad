// Plug-ins of the link: loading, the transfer vector, claiming inputs, the
// placeholder objects, resolutions, and the calls at the end of input
// loading and at exit.
//
// A plug-in calls back into the linker with no context argument, so the
// state of this file is the run's: one link per process.
#include "linker/plugin.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linker/input_search.h"
#include "linker/link_context.h"
#include "linker/messages.h"
#include "linker/object_only.h"
#include "linker/output_file.h"
#include "linker/statements.h"
#include "linker/version_link.h"
#include "support/alloc.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"

namespace {

// One loaded plug-in. plugin_register allocates the record zeroed, so a null handler means the
// plug-in registered none and the callers skip it. The list keeps the order of registration, which
// is also the order in which the plug-ins are called.
struct plugin_record {
  plugin_record *next;
  const char *name;
  void *handle;
  // Kept in the order given. Each node holds the caller's string pointer, not a copy, so the
  // option texts must outlive the plug-ins' start.
  name_list_type *options;
  int option_count;
  tarnel_claim_file_handler claim_file;
  tarnel_claim_file_handler_v2 claim_file_v2;
  tarnel_all_symbols_read_handler all_symbols_read;
  tarnel_cleanup_handler cleanup;
  // Set just before the cleanup handler runs, so a second pass over the plug-ins does not call it
  // again.
  bool cleanup_done;
};

// What the handle field of a claimed file's record points at; it lives in
// the placeholder object's arena.
struct plugin_input_handle {
  // The placeholder whose arena holds this handle, its name and any view that was read rather than
  // mapped; closing it ends them all.
  vexa *dummy;
  vexa *member;  // the input, when it is an archive member
  // The last view handed out. A request for the same size and offset gets this address again
  // instead of a second mapping.
  struct {
    const void *address;
    int64_t size;
    int64_t offset;
  } view;
  const char *name;
  int fd;
  // True when the view came from mmap. Such a view has to be unmapped if nobody claims the file,
  // while a view that was read goes away with the arena.
  bool mapped;
  int64_t offset;
  int64_t size;
};

// Must not be copied or moved: tail starts out pointing at the plugins field of this very object,
// and info.callbacks later points at the table inside it.
struct plugin_run_state {
  link_context *context = nullptr;
  plugin_record *plugins = nullptr;
  plugin_record **tail = &plugins;
  plugin_record *last_registered = nullptr;
  name_list_type **option_tail = nullptr;
  // Non-null while call_plugin runs a plug-in's code. The registration hooks store into this
  // record, and the other hooks use it as proof that the call comes from a plug-in.
  plugin_record *called = nullptr;
  // The plug-in that failed last. Nothing here resets it, so plugins_notify_all_symbols_read also
  // reports a failure that was noted earlier.
  const char *error_plugin = nullptr;
  // Turned on when the plug-ins are told that all symbols are read. From then on symbol_notice
  // lets a definition from a real ELF file displace one held by a placeholder.
  bool no_more_claiming = false;
  // The link's own notice settings from before plugins_start replaced them; symbol_notice needs
  // both to pass on just the notices the link had asked for.
  bool saved_notice_all = false;
  const vexa_link_callback_table *saved_callbacks = nullptr;
  // The version script's nodes as the library matches them, built at the
  // first symbol query: the link's own copy is made only before allocation.
  vexa_version_node *version_nodes = nullptr;
  // Kept apart from the pointer so that a null node list counts as built and is not asked for
  // again at each symbol.
  bool version_nodes_built = false;
  vexa_link_callback_table callbacks{};
  // mmap accepts file offsets in multiples of this only; plugins_start replaces the default with
  // the system's value.
  long page_size = 4096;
  plugin_tv_entry *vector = nullptr;  // the plug-ins may keep it
};

plugin_run_state state;

// Needs state.context, which plugin_register sets before any plug-in code can run.
link_messages &messages() { return state.context->messages; }

// Every hook of the vector: only while a plug-in is being called.
void check_called(int line)
{
  // The %F ends the link, so a hook may use state.called after this check without testing it
  // again.
  if (!state.called)
    report_message(messages(), "%F%P: internal error %s %d\n", "plugin", line);
}

// Runs `call` with `plugin` marked as the one being called.
template <typename Call>
int call_plugin(plugin_record *plugin, Call call)
{
  // The previous value is put back rather than cleared, so a plug-in call made inside another
  // leaves the outer plug-in marked when it returns.
  plugin_record *outer = state.called;
  state.called = plugin;
  int status = call();
  state.called = outer;
  return status;
}

// Copies the text with its terminator into the object's arena, so the copy lives as long as the
// object. The result is null when the allocation fails.
const char *pool_copy(vexa *abfd, const char *text)
{
  size_t length = strlen(text) + 1;
  char *copy = static_cast<char *>(vexa_pool_alloc(abfd, length));
  if (copy)
    memcpy(copy, text, length);
  return copy;
}

// ---- hooks of the transfer vector ----

int plugin_print_message(int level, const char *format, ...)
{
  // Warnings and errors wrap the linker's own directives around the plug-in's format before
  // expanding it: a warning with format "bad %s" is expanded as "%P: warning: bad %s\n" with the
  // plug-in's arguments. An info message gets no prefix, just the closing newline.
  check_called(__LINE__);
  link_messages &out = messages();
  va_list args;
  va_start(args, format);
  switch (level) {
  case plugin_level_info:
    vfinfo(out, out.info_stream, format, args, false);
    putc('\n', out.info_stream);
    break;
  case plugin_level_warning: {
    std::string text = std::string("%P: warning: ") + format + "\n";
    vfinfo(out, out.info_stream, text.c_str(), args, true);
    break;
  }
  default: {
    // Level 3 ends the link; 2 and anything else let it run on and fail.
    std::string text = std::string(level == plugin_level_fatal ? "%F" : "%X") + "%P: error: " + format + "\n";
    // The info stream is flushed first so that earlier messages appear ahead of the error when
    // both streams end in the same place.
    fflush(out.info_stream);
    vfinfo(out, out.error_stream, text.c_str(), args, true);
    fflush(out.error_stream);
    break;
  }
  }
  va_end(args);
  return tarnel_plugin_ok;
}

// The registration hooks: each stores one handler in the record of the
// plug-in being called.
template <auto slot, typename Handler>
int register_handler(Handler handler)
{
  // The slot is a template argument, so each instance is an ordinary function taking just the
  // handler, which is the shape a plug-in can call through the vector. Registering twice replaces
  // the first handler.
  check_called(__LINE__);
  state.called->*slot = handler;
  return tarnel_plugin_ok;
}

constexpr auto plugin_register_claim_file = register_handler<&plugin_record::claim_file, tarnel_claim_file_handler>;
constexpr auto plugin_register_claim_file_v2 =
    register_handler<&plugin_record::claim_file_v2, tarnel_claim_file_handler_v2>;
constexpr auto plugin_register_all_symbols_read =
    register_handler<&plugin_record::all_symbols_read, tarnel_all_symbols_read_handler>;
constexpr auto plugin_register_cleanup = register_handler<&plugin_record::cleanup, tarnel_cleanup_handler>;

// One record made into a symbol of the placeholder object.
int fill_dummy_symbol(vexa *dummy, asymbol *symbol, const tarnel_plugin_symbol &record)
{
  const char *name = record.name ? record.name : "";
  if (record.version) {
    // Name "foo" with version "V1" becomes "foo@V1". The joined string is local to this block,
    // hence the copy in the arena; an unversioned name stays the plug-in's own pointer.
    std::string versioned = std::string(name) + "@" + record.version;
    name = pool_copy(dummy, versioned.c_str());
    if (!name)
      return tarnel_plugin_error;
  }
  symbol->name = name;
  symbol->value = 0;
  // make_dummy gave every placeholder this section; it is where definitions without a comdat key
  // live.
  asection *text = vexa_find_section(dummy, ".text");
  switch (record.def) {
  case plugin_kind_def:
    symbol->flags = VEXA_SYM_GLOBAL;
    symbol->section = text;
    break;
  case plugin_kind_weakdef:
    symbol->flags = VEXA_SYM_WEAK | VEXA_SYM_GLOBAL;
    symbol->section = text;
    break;
  case plugin_kind_undef:
    symbol->flags = 0;
    symbol->section = vexa_und_section_ptr;
    break;
  case plugin_kind_weakundef:
    symbol->flags = VEXA_SYM_WEAK;
    symbol->section = vexa_und_section_ptr;
    break;
  case plugin_kind_common:
    symbol->flags = VEXA_SYM_GLOBAL;
    symbol->section = vexa_com_section_ptr;
    // A common symbol has no address yet, so its value carries the size instead: a record of size
    // 8 gives the value 8.
    symbol->value = record.size;
    break;
  default:
    return tarnel_plugin_error;
  }
  // A definition with a comdat key gets a section named after the key, so key "foo" leads to
  // ".gnu.linkonce.t.foo". The first symbol with that key creates the section and later ones find
  // it, which keeps the group together so it can be kept or dropped as one. References and commons
  // ignore the key.
  bool definition = record.def == plugin_kind_def || record.def == plugin_kind_weakdef;
  if (definition && record.comdat_key) {
    std::string section_name = std::string(".gnu.linkonce.t.") + record.comdat_key;
    asection *section = vexa_find_section(dummy, section_name.c_str());
    if (!section) {
      const char *kept = pool_copy(dummy, section_name.c_str());
      section = kept ? vexa_add_section_with_flags(dummy, kept, 0x22811b) : nullptr;
    }
    if (!section)
      return tarnel_plugin_error;
    symbol->section = section;
  }
  if (!symbol->section)
    return tarnel_plugin_error;

  // Outside ELF there is no field here to store the visibility in, so the record is merely checked
  // for a known value, 0 to 3.
  if (!vexa_is_elf(dummy))
    return record.visibility >= 0 && record.visibility <= 3 ? tarnel_plugin_ok : tarnel_plugin_error;
  if (!symbol->owner || !vexa_is_elf(symbol->owner))
    report_message(messages(), "%F%P: %s: non-ELF symbol in ELF VEXA!\n", name);
  // This cast relies on the test above: the symbol was made by an ELF target, whose symbol records
  // begin with the generic part.
  auto *elf_symbol = reinterpret_cast<elf_symbol_record *>(symbol);
  if (record.def == plugin_kind_common) {
    elf_symbol->internal.st_shndx = SHN_COMMON;
    // In an ELF common symbol st_value holds the alignment, not an address, so this asks for no
    // alignment beyond one byte.
    elf_symbol->internal.st_value = 1;
  }
  // Translates the plug-in interface's numbering, which differs from ELF's: plug-in value 1 is
  // protected, which ELF numbers 3, and plug-in value 3 is hidden, which ELF numbers 2.
  static const unsigned char elf_visibility[] = {STV_DEFAULT, STV_PROTECTED, STV_INTERNAL, STV_HIDDEN};
  if (record.visibility < 0 || record.visibility > 3)
    report_message(messages(), "%F%P: unknown ELF symbol visibility: %d!\n", record.visibility);
  elf_symbol->internal.st_other |= elf_visibility[record.visibility];
  return tarnel_plugin_ok;
}

// Turns the plug-in's records into the symbol table of the placeholder. The list is attached after
// the last record converted without error, so a bad record leaves the placeholder with no new
// list. A count of zero is valid, even with a null array.
int plugin_add_symbols(void *handle, int count, const tarnel_plugin_symbol *symbols)
{
  check_called(__LINE__);
  vexa *dummy = static_cast<plugin_input_handle *>(handle)->dummy;
  if (count < 0 || (count > 0 && !symbols))
    return tarnel_plugin_error;
  // One slot more than count, for the null that ends the list; the widening to size_t comes before
  // the addition.
  auto *list = static_cast<asymbol **>(vexa_pool_alloc(dummy, sizeof(asymbol *) * (size_t(count) + 1)));
  if (!list)
    return tarnel_plugin_error;
  for (int index = 0; index < count; ++index) {
    asymbol *symbol = dummy->target->make_empty_symbol(dummy);
    if (!symbol)
      return tarnel_plugin_error;
    int status = fill_dummy_symbol(dummy, symbol, symbols[index]);
    if (status != tarnel_plugin_ok)
      return status;
    list[index] = symbol;
  }
  list[count] = nullptr;
  vexa_store_symbol_list(dummy, list, unsigned(count));
  return tarnel_plugin_ok;
}

// Answers from what plugin_offer_input recorded in the handle, so it still works after the plug-in
// has released the descriptor.
int plugin_get_input_file(const void *handle, tarnel_plugin_input_file *file)
{
  check_called(__LINE__);
  auto *input = static_cast<const plugin_input_handle *>(handle);
  file->name = input->name;
  file->offset = input->offset;
  file->filesize = input->size;
  file->handle = const_cast<void *>(handle);
  return tarnel_plugin_ok;
}

// Gives the plug-in the file's bytes: the view handed out before if there is one, else a private
// mapping, else a copy read into the placeholder's arena. A view obtained earlier is still
// returned after the descriptor is released; a first request after the release fails.
int plugin_get_view(const void *handle, const void **view)
{
  check_called(__LINE__);
  auto *input = static_cast<plugin_input_handle *>(const_cast<void *>(handle));
  if (input->view.address && input->view.size == input->size && input->view.offset == input->offset) {
    *view = input->view.address;
    return tarnel_plugin_ok;
  }
  // An archive member whose recorded size runs past the end of its file
  // would map pages that fault when read, or leave the tail of a read
  // unfilled: such an object has no view.
  struct stat status;
  // The negative values are refused first, so the sum below, taken as unsigned, cannot wrap. The
  // size comparison is limited to regular files because st_size does not tell the length of other
  // kinds.
  if (input->fd < 0 || input->offset < 0 || input->size < 0 || fstat(input->fd, &status) != 0 ||
      (S_ISREG(status.st_mode) && uint64_t(input->offset) + uint64_t(input->size) > uint64_t(status.st_size)))
    return tarnel_plugin_error;
  input->view.size = input->size;
  input->view.offset = input->offset;
  // The distance from the page boundary below the offset. With offset 5000 and pages of 4096 bytes
  // the bias is 904: the mapping starts at file offset 4096, is 904 bytes longer than the input,
  // and the plug-in gets the address 904 bytes into it.
  int64_t bias = input->offset % state.page_size;
  // mmap rejects a length of zero, so an empty input takes the reading path directly.
  void *mapping = input->size > 0 ? mmap(nullptr, size_t(input->size + bias), PROT_READ, MAP_PRIVATE, input->fd,
                                         off_t(input->offset - bias))
                                  : MAP_FAILED;
  if (mapping != MAP_FAILED) {
    input->view.address = static_cast<const char *>(mapping) + bias;
    input->mapped = true;
  } else {
    input->mapped = false;
    if (lseek(input->fd, off_t(input->offset), SEEK_SET) < 0)
      return tarnel_plugin_error;
    // The extra byte makes the request non-empty for an empty input, so it too gets a real
    // address. The zero fill matters when reading stops early, as the rest of the buffer then
    // reads as zeros.
    auto *buffer = static_cast<char *>(vexa_pool_alloc_zeroed(input->dummy, size_t(input->size) + 1));
    if (!buffer)
      return tarnel_plugin_error;
    int64_t done = 0;
    while (done < input->size) {
      ssize_t got = read(input->fd, buffer + done, size_t(input->size - done));
      // A signal that interrupts the read before any data arrives is no failure; the same range is
      // asked for again.
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        return tarnel_plugin_error;
      if (got == 0)
        break;
      done += got;
    }
    input->view.address = buffer;
  }
  *view = input->view.address;
  return tarnel_plugin_ok;
}

int plugin_release_input_file(const void *handle)
{
  check_called(__LINE__);
  auto *input = static_cast<plugin_input_handle *>(const_cast<void *>(handle));
  // The descriptor is marked closed with -1, so releasing twice does nothing the second time and
  // plugin_offer_input does not close it again. A mapped view outlives the descriptor.
  if (input->fd != -1) {
    plugin_close_input_file(input->member, input->fd);
    input->fd = -1;
  }
  return tarnel_plugin_ok;
}

// The scratch buffer is used just for values outside the table, and the result may point into it,
// so it must outlive the use of the name. The longest text takes 23 characters, 8 hex digits and
// the terminator, 32 bytes in all.
const char *kind_name(int kind, char *scratch, size_t size)
{
  static const char *const names[] = {"DEF", "WEAKDEF", "UNDEF", "WEAKUNDEF", "COMMON"};
  if (kind >= 0 && kind <= 4)
    return names[kind];
  snprintf(scratch, size, "unknown LTO kind value %x", unsigned(kind));
  return scratch;
}

const char *visibility_name(int visibility, char *scratch, size_t size)
{
  static const char *const names[] = {"DEFAULT", "PROTECTED", "INTERNAL", "HIDDEN"};
  if (visibility >= 0 && visibility <= 3)
    return names[visibility];
  snprintf(scratch, size, "unknown LTO visibility value %x", unsigned(visibility));
  return scratch;
}

const char *resolution_name(int resolution)
{
  // Indexed by the resolution number, so the order of the names must follow the plug-in
  // interface's numbering.
  static const char *const names[] = {"UNKNOWN",       "UNDEF",       "PREVAILING_DEF", "PREVAILING_DEF_IRONLY",
                                      "PREEMPTED_REG", "PREEMPTED_IR", "RESOLVED_IR",    "RESOLVED_EXEC",
                                      "RESOLVED_DYN",  "PREVAILING_DEF_IRONLY_EXP"};
  return resolution >= 0 && resolution <= 9 ? names[resolution] : "UNKNOWN";
}

// Accepts null, which lets callers pass the owner of a section that belongs to no file.
bool is_dummy(const vexa *abfd) { return abfd && (abfd->flags & VEXA_PLUGIN_DUMMY); }

// Whether a prevailing definition is seen from outside the output.
bool visible_from_outside(vexa_link_info &info, vexa_link_hash_entry *entry, const tarnel_plugin_symbol &record)
{
  // The output of a relocatable link is linked again, and that later link can refer to any global
  // symbol.
  if (vexa_link_relocatable(&info))
    return true;
  // In an executable nobody outside can name the symbol unless a shared library already refers to
  // it or all symbols are exported. The reference flag is set by symbol_notice.
  if (!entry->non_ir_ref_dynamic && !info.export_dynamic && info.output_type != vexa_link_output_shared)
    return false;
  if (!state.version_nodes_built) {
    state.version_nodes = info.version_info ? info.version_info
                                            : link_version_nodes(state.context->script, info.output);
    state.version_nodes_built = true;
  }
  if (vexa_symbol_hidden_by_version(state.version_nodes, entry->root.string))
    return false;
  // For ELF the visibility comes from the low two bits of the hash entry, which stands for the
  // symbol in the whole link, rather than from this one record. Default and protected symbols can
  // be seen from outside; internal and hidden ones cannot.
  if (info.hash->type == vexa_link_elf_table) {
    unsigned visibility = reinterpret_cast<elf_link_hash_entry *>(entry)->other & 3;
    return visibility == STV_DEFAULT || visibility == STV_PROTECTED;
  }
  // In the plug-in's numbering 0 is default and 1 is protected, the same two cases as above.
  return record.visibility == 0 || record.visibility == 1;
}

// Answers one record from the state of the link's symbol table at the time of the call. It finds
// the entry, then asks who owns the definition; if that is this placeholder, it asks whether real
// files refer to it and whether it is seen from outside. The first test that applies decides, so
// their order matters.
int resolve_one(vexa_link_info &info, vexa *dummy, const tarnel_plugin_symbol &record, int visible_prevailing)
{
  bool reference = record.def == plugin_kind_undef || record.def == plugin_kind_weakundef;
  const char *name = record.name ? record.name : "";
  vexa_link_hash_entry *entry = vexa_link_hash_lookup(info.hash, name, false, false, true);
  bool wrapper = false, wrapped = false;
  if (!reference) {
    // With symbol wrapping in use the record's name and the symbol that counts can differ. A
    // definition keeps its own entry and just notes its part in the wrapping, which the tests near
    // the end use.
    if (entry && entry->wrapper_symbol) {
      wrapper = true;
    } else if (entry && info.wrap_set) {
      vexa_link_hash_entry *unwrapped = vexa_unwrap_link_hash_entry(&info, dummy, entry);
      wrapped = unwrapped && unwrapped != entry;
    }
  } else {
    // A reference is looked up the way the link will bind it: under --wrap foo, a reference to foo
    // is answered for __wrap_foo. A different entry from the plain lookup shows that wrapping took
    // place.
    vexa_link_hash_entry *through_wrap = vexa_link_lookup_with_wrap(dummy, &info, name, false, false, true);
    wrapped = through_wrap != entry;
    entry = through_wrap;
  }
  // The link has no such symbol. A reference then stays undefined, and a definition is of no
  // interest to any real file.
  if (!entry) {
    if (record.def < 0 || record.def > 4)
      internal_error_abort(messages(), __FILE__, __LINE__,
                           "enum tarnel_plugin_status get_symbols(const void *, int, struct tarnel_plugin_symbol *, int)");
    return reference ? plugin_res_undef : plugin_res_prevailing_def_ironly;
  }
  // Leaves just defined and common entries for the code below; an undefined entry is answered
  // here, and any other kind ends the link.
  switch (entry->kind) {
  case vexa_linksym_undefined:
  case vexa_linksym_undefined_weak:
    return plugin_res_undef;
  case vexa_linksym_defined:
  case vexa_linksym_defined_weak:
  case vexa_linksym_common:
    break;
  default:
    report_message(messages(), "%F%P: %s: plugin symbol table corrupt (sym type %d)\n", state.called->name,
                   int(entry->kind));
  }
  // The kind decides which member of u holds the section, so it must be tested before either is
  // read.
  asection *section = entry->kind == vexa_linksym_common ? entry->u.c.p->section : entry->u.def.section;
  vexa *owner = section ? section->owner : nullptr;
  // Only a definition in this very placeholder prevails.
  if (owner != dummy) {
    // A common is answered like a reference here, since another file's symbol serves it rather
    // than overrides it. If an ordinary object owns the symbol, a common gets RESOLVED_EXEC where
    // a full definition gets PREEMPTED_REG. A section without an owner counts as ordinary code.
    bool resolved = reference || record.def == plugin_kind_common;
    if (owner == info.output)
      return resolved ? plugin_res_resolved_exec : plugin_res_preempted_reg;
    if (is_dummy(owner))
      return resolved ? plugin_res_resolved_ir : plugin_res_preempted_ir;
    if (resolved && owner && (owner->flags & DYNAMIC))
      return plugin_res_resolved_dyn;
    return resolved ? plugin_res_resolved_exec : plugin_res_preempted_reg;
  }
  // Real code refers to the symbol, so the plug-in must keep it under its own name. The first flag
  // comes from symbol_notice, which is why that callback has to be in place before the inputs'
  // symbols are read.
  if (entry->non_ir_ref_regular || entry->ref_real || wrapper)
    return plugin_res_prevailing_def;
  if (wrapped)
    return plugin_res_resolved_ir;
  // The two versions of the hook differ in this answer alone; the caller supplies the one its
  // plug-in understands.
  if (visible_from_outside(info, entry, record))
    return visible_prevailing;
  return plugin_res_prevailing_def_ironly;
}

// Writes a resolution into each of the plug-in's records, matching them by name, so the records
// need not be in the order in which they were added.
int get_symbols(const void *handle, int count, tarnel_plugin_symbol *symbols, int visible_prevailing)
{
  link_context &context = *state.context;
  vexa *dummy = static_cast<const plugin_input_handle *>(handle)->dummy;
  for (int index = 0; index < count; ++index) {
    tarnel_plugin_symbol &record = symbols[index];
    record.resolution = resolve_one(context.info, dummy, record, visible_prevailing);
    if (context.config.report_plugin_symbols) {
      char kind_text[40], visibility_text[48];
      report_info(context.messages, "%P: %pB: symbol `%s' definition: %s, visibility: %s, resolution: %s\n", dummy,
                  record.name ? record.name : "", kind_name(record.def, kind_text, sizeof kind_text),
                  visibility_name(record.visibility, visibility_text, sizeof visibility_text),
                  resolution_name(record.resolution));
    }
  }
  return tarnel_plugin_ok;
}

// The first version of this hook has no answer for a definition that is exported but otherwise
// unused by real code, so it gets the stronger one, a plain prevailing definition.
int plugin_get_symbols_v1(const void *handle, int count, tarnel_plugin_symbol *symbols)
{
  check_called(__LINE__);
  return get_symbols(handle, count, symbols, plugin_res_prevailing_def);
}

int plugin_get_symbols_v2(const void *handle, int count, tarnel_plugin_symbol *symbols)
{
  check_called(__LINE__);
  return get_symbols(handle, count, symbols, plugin_res_prevailing_def_ironly_exp);
}

// Adds an input statement at the end of the script's lists; the file is opened and moved to its
// proper place in plugins_load_added_inputs. The name is copied because the plug-in may free its
// string once the hook returns.
int add_plugin_input(const char *name, lang_input_file_enum kind)
{
  script_context &script = state.context->script;
  lang_input_statement_type *entry = lang_add_input_file_entry(script, lang_strdup(script, name), kind, nullptr);
  if (!entry)
    return tarnel_plugin_error;
  entry->flags |= input_from_plugin;
  return tarnel_plugin_ok;
}

int plugin_add_input_file(const char *path)
{
  check_called(__LINE__);
  return add_plugin_input(path, lang_input_file_is_file_enum);
}

int plugin_add_input_library(const char *name)
{
  check_called(__LINE__);
  return add_plugin_input(name, lang_input_file_is_l_enum);
}

int plugin_set_extra_library_path(const char *directory)
{
  check_called(__LINE__);
  add_library_search_dir(*state.context, directory, false);
  return tarnel_plugin_ok;
}

// ---- claiming ----

[[noreturn]] void dummy_failed() { report_message(messages(), "%F%P: could not create dummy IR vexa: %E\n"), abort(); }

// Makes the in-memory object that represents a claimed file in the symbol table. The plug-in fills
// it through plugin_add_symbols, and plugin_offer_input then reads it back as an input.
vexa *make_dummy(vexa *input)
{
  std::string name = std::string(input->filename ? input->filename : "") + " (symbol from plugin)";
  // An input recognised through the plug-in target has no object format of its own to imitate, so
  // the placeholder takes the output's format.
  vexa *templat = is_plugin_target_vector(input->target) ? state.context->info.output : input;
  vexa *dummy = vexa_new_from_template(name.c_str(), templat);
  if (!dummy)
    dummy_failed();
  // The second flag is what is_dummy tests, and it also keeps plugin_offer_input from offering the
  // placeholder to the plug-ins.
  dummy->flags |= VEXA_MADE_BY_LINKER | VEXA_PLUGIN_DUMMY;
  if (!vexa_begin_memory_output(dummy))
    dummy_failed();
  // The library writes the machine from the architecture record: without
  // one the placeholder would read back as a generic ELF object.
  if (templat != input && templat->arch_info)
    templat->target->set_arch_mach(dummy, templat->arch_info->arch, templat->arch_info->mach);
  // A placeholder modelled on the input itself takes over its architecture, small-data limit and
  // private header data, so that it looks like the file it replaces.
  if (templat == input) {
    dummy->arch_info = input->arch_info;
    vexa_store_small_data_limit(dummy, vexa_small_data_limit(input));
    if (!input->target->copy_private_file_data(input, dummy))
      dummy_failed();
  }
  // fill_dummy_symbol depends on this section: without it a definition would have no section and
  // be refused.
  if (!vexa_add_section_with_flags(dummy, ".text", 0x20811b))
    dummy_failed();
  return dummy;
}

// The clean-up marker handed back for a claimed file: there is nothing to
// clean up.
constexpr vexa_cleanup claimed_marker = _vexa_no_cleanup;

// Takes the place of the link's own notice callback. It first records which symbols real files
// refer to, the basis of resolve_one's answers, and removes placeholder definitions that a real
// file is about to supply. Then it forwards the notice if the link had asked for it.
bool symbol_notice(vexa_link_info *info, vexa_link_hash_entry *entry, vexa_link_hash_entry *indirect_target,
                   vexa *input, asection *section, vexa_vma value, flagword flags)
{
  if (entry) {
    // A warning entry merely wraps the real symbol, so the flags go on the entry behind it.
    vexa_link_hash_entry *h = entry;
    if (h->kind == vexa_linksym_warning && h->u.i.link)
      h = h->u.i.link;
    // Placeholders' own notices are left out: counting them would make every symbol look as if
    // real code used it.
    if (!is_dummy(input)) {
      bool referenced = false;
      bool from_shared = input && (input->flags & DYNAMIC);
      bool is_new = h->kind == vexa_linksym_new;
      if (vexa_is_ind_section(section) || (flags & VEXA_SYM_INDIRECT)) {
        if (indirect_target && (!is_new || indirect_target->kind == vexa_linksym_new)) {
          if (from_shared)
            indirect_target->non_ir_ref_dynamic = 1;
          else
            indirect_target->non_ir_ref_regular = 1;
        }
        referenced = !is_new;
      } else if (flags & (VEXA_SYM_WARNING | VEXA_SYM_CONSTRUCTOR)) {
      } else if (vexa_is_und_section(section)) {
        // An undefined symbol that has no owner, or was first asked for by a placeholder, is now
        // credited to the real file that refers to it.
        if ((h->kind == vexa_linksym_undefined || h->kind == vexa_linksym_undefined_weak) &&
            (!h->u.undef.owner || (h->u.undef.owner->flags & VEXA_PLUGIN_DUMMY)))
          h->u.undef.owner = input;
        referenced = true;
      } else if (vexa_is_com_section(section)) {
        // A real common meets a placeholder's common. The entry is turned back into a weak
        // undefined symbol, so the real file's common becomes the symbol instead of being merged
        // with the placeholder's. The owner is read first because the entry is rewritten here.
        if (h->kind == vexa_linksym_common && h->u.c.p && h->u.c.p->section && is_dummy(h->u.c.p->section->owner)) {
          vexa *dummy = h->u.c.p->section->owner;
          h->kind = vexa_linksym_undefined_weak;
          h->u.undef.owner = dummy;
        }
        referenced = true;
      } else if (state.no_more_claiming || !input || !vexa_is_elf(input)) {
        // Here a real file defines the symbol. Once claiming is over, an object produced by the
        // plug-in defines names that the placeholder defined before; making the placeholder's
        // entry weak undefined lets the new definition in instead of clashing with it. While
        // claiming goes on, definitions from ELF files skip this branch.
        bool defined = h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak;
        vexa *owner = defined && h->u.def.section ? h->u.def.section->owner
                      : h->kind == vexa_linksym_common && h->u.c.p && h->u.c.p->section ? h->u.c.p->section->owner
                                                                                       : nullptr;
        if (is_dummy(owner)) {
          h->kind = vexa_linksym_undefined_weak;
          h->u.undef.owner = owner;
        }
      }
      if (referenced) {
        if (from_shared)
          h->non_ir_ref_dynamic = 1;
        else
          h->non_ir_ref_regular = 1;
      }
    }
  }
  // plugins_start made the library report every symbol, which is more than the link may have asked
  // for. Without this filter the original callback would get notices for names outside its
  // notice_set.
  bool pass_on = !entry || state.saved_notice_all ||
                 (info->notice_set && vexa_hash_lookup(info->notice_set, entry->root.string, false, false));
  if (pass_on && state.saved_callbacks && state.saved_callbacks->report_symbol_notice)
    return state.saved_callbacks->report_symbol_notice(info, entry, indirect_target, input, section, value, flags);
  return true;
}

}  // namespace

// ---- the linker's entry points ----

void plugin_register(link_context &context, const char *path)
{
  // Loads the plug-in and queues it; its onload function runs later, in plugins_start, once its
  // options are known.
  state.context = &context;
  auto *record = static_cast<plugin_record *>(checked_calloc(1, sizeof(plugin_record)));
  record->name = path;
  // Binding all symbols now makes a plug-in with missing ones fail here, where it can be reported,
  // rather than in the middle of a later call.
  record->handle = dlopen(path, RTLD_NOW);
  if (!record->handle) {
    const char *why = dlerror();
    report_message(context.messages, "%F%P: %s: error loading plugin: %s\n", path, why ? why : "");
  }
  // dlopen returns the same handle for an object that is already loaded, so this finds a repeated
  // plug-in even when it is given under another path.
  for (plugin_record *earlier = state.plugins; earlier; earlier = earlier->next)
    if (earlier->handle == record->handle) {
      report_message(context.messages, "%P: %s: duplicated plugin\n", path);
      // The second dlopen counted one more user of the same object.
      dlclose(record->handle);
      free(record);
      return;
    }
  *state.tail = record;
  state.tail = &record->next;
  state.last_registered = record;
  state.option_tail = &record->options;
}

// Attaches an option to the plug-in registered last. Returns -1 when there is none yet, leaving a
// name for plugin_error_name to report.
int plugin_add_option(const char *text)
{
  if (!state.last_registered) {
    state.error_plugin = "<no plugin>";
    return -1;
  }
  // Skips one or two dashes just for the comparison. An option such as "-pass-through=x" is
  // accepted and dropped, while others are stored with their dashes as given.
  const char *rest = text;
  if (*rest == '-') {
    ++rest;
    if (*rest == '-')
      ++rest;
    if (strncmp(rest, "pass-through=", 13) == 0)
      return 0;
  }
  auto *option = static_cast<name_list_type *>(checked_calloc(1, sizeof(name_list_type)));
  option->name = text;
  *state.option_tail = option;
  state.option_tail = &option->next;
  ++state.last_registered->option_count;
  return 0;
}

// Runs the onload function of each plug-in, then hooks the link so that symbols are noticed and
// inputs offered. Without plug-ins it returns at once and the link's callbacks stay as they were.
void plugins_start(link_context &context)
{
  if (!state.plugins)
    return;
  state.context = &context;
  vexa_link_info &info = context.info;
  // One vector serves all plug-ins, so it is sized for the longest option list: the fixed entries,
  // those options and the closing null entry.
  int most_options = 0;
  for (plugin_record *plugin = state.plugins; plugin; plugin = plugin->next)
    if (plugin->option_count > most_options)
      most_options = plugin->option_count;

  using tag = tarnel_plugin_tag;
  static const tag fixed_tags[] = {
      tag::PLUGIN_TAG_MESSAGE,
      tag::PLUGIN_TAG_API_VERSION,
      tag::PLUGIN_TAG_LINKER_VERSION,
      tag::PLUGIN_TAG_LINKER_OUTPUT,
      tag::PLUGIN_TAG_OUTPUT_NAME,
      tag::PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK,
      tag::PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK_V2,
      tag::PLUGIN_TAG_REGISTER_ALL_SYMBOLS_READ_HOOK,
      tag::PLUGIN_TAG_REGISTER_CLEANUP_HOOK,
      tag::PLUGIN_TAG_ADD_SYMBOLS,
      tag::PLUGIN_TAG_GET_INPUT_FILE,
      tag::PLUGIN_TAG_GET_VIEW,
      tag::PLUGIN_TAG_RELEASE_INPUT_FILE,
      tag::PLUGIN_TAG_GET_SYMBOLS,
      tag::PLUGIN_TAG_GET_SYMBOLS_V2,
      tag::PLUGIN_TAG_ADD_INPUT_FILE,
      tag::PLUGIN_TAG_ADD_INPUT_LIBRARY,
      tag::PLUGIN_TAG_SET_EXTRA_LIBRARY_PATH,
  };
  constexpr size_t fixed_count = sizeof fixed_tags / sizeof fixed_tags[0];
  // Plug-ins walk this array with the layout they were compiled with, so the size of an entry is
  // pinned at compile time.
  static_assert(sizeof(plugin_tv_entry) == 16 && fixed_count == 18);
  auto *vector =
      static_cast<plugin_tv_entry *>(checked_calloc(fixed_count + size_t(most_options) + 1, sizeof(plugin_tv_entry)));
  int output_kind = plugin_output_executable;
  switch (info.output_type) {
  case vexa_link_output_relocatable: output_kind = plugin_output_relocatable; break;
  case vexa_link_output_shared: output_kind = plugin_output_shared; break;
  case vexa_link_output_pie: output_kind = plugin_output_pie; break;
  default: break;
  }
  for (size_t index = 0; index < fixed_count; ++index) {
    plugin_tv_entry &entry = vector[index];
    entry.tag = int(fixed_tags[index]);
    void *hook = nullptr;
    switch (fixed_tags[index]) {
    case tag::PLUGIN_TAG_MESSAGE: hook = reinterpret_cast<void *>(plugin_print_message); break;
    case tag::PLUGIN_TAG_API_VERSION: entry.u.value = 1; break;
    case tag::PLUGIN_TAG_LINKER_VERSION: entry.u.value = 244; break;
    case tag::PLUGIN_TAG_LINKER_OUTPUT: entry.u.value = output_kind; break;
    case tag::PLUGIN_TAG_OUTPUT_NAME:
      entry.u.string = context.script.lang.output_filename ? context.script.lang.output_filename : "a.out";
      break;
    case tag::PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK: hook = reinterpret_cast<void *>(plugin_register_claim_file); break;
    case tag::PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK_V2:
      hook = reinterpret_cast<void *>(plugin_register_claim_file_v2);
      break;
    case tag::PLUGIN_TAG_REGISTER_ALL_SYMBOLS_READ_HOOK:
      hook = reinterpret_cast<void *>(plugin_register_all_symbols_read);
      break;
    case tag::PLUGIN_TAG_REGISTER_CLEANUP_HOOK: hook = reinterpret_cast<void *>(plugin_register_cleanup); break;
    case tag::PLUGIN_TAG_ADD_SYMBOLS: hook = reinterpret_cast<void *>(plugin_add_symbols); break;
    case tag::PLUGIN_TAG_GET_INPUT_FILE: hook = reinterpret_cast<void *>(plugin_get_input_file); break;
    case tag::PLUGIN_TAG_GET_VIEW: hook = reinterpret_cast<void *>(plugin_get_view); break;
    case tag::PLUGIN_TAG_RELEASE_INPUT_FILE: hook = reinterpret_cast<void *>(plugin_release_input_file); break;
    case tag::PLUGIN_TAG_GET_SYMBOLS: hook = reinterpret_cast<void *>(plugin_get_symbols_v1); break;
    case tag::PLUGIN_TAG_GET_SYMBOLS_V2: hook = reinterpret_cast<void *>(plugin_get_symbols_v2); break;
    case tag::PLUGIN_TAG_ADD_INPUT_FILE: hook = reinterpret_cast<void *>(plugin_add_input_file); break;
    case tag::PLUGIN_TAG_ADD_INPUT_LIBRARY: hook = reinterpret_cast<void *>(plugin_add_input_library); break;
    case tag::PLUGIN_TAG_SET_EXTRA_LIBRARY_PATH:
      hook = reinterpret_cast<void *>(plugin_set_extra_library_path);
      break;
    default: break;
    }
    // Entries that carry a number or a string leave the hook null, so this does not overwrite
    // them.
    if (hook)
      entry.u.pointer = hook;
  }

  for (plugin_record *plugin = state.plugins; plugin; plugin = plugin->next) {
    void *entry_point = dlsym(plugin->handle, "onload");
    if (!entry_point)
      entry_point = dlsym(plugin->handle, "_onload");
    if (!entry_point) {
      const char *why = dlerror();
      report_message(context.messages, "%F%P: %s: error loading plugin: %s\n", plugin->name, why ? why : "");
    }
    // The options of each plug-in overwrite those of the one before, right behind the 18 fixed
    // entries. With one option it sits at index 18 and the null at 19; longer leftovers of an
    // earlier plug-in lie behind the null and are not reached.
    size_t at = fixed_count;
    for (name_list_type *option = plugin->options; option; option = option->next, ++at) {
      vector[at].tag = int(tag::PLUGIN_TAG_OPTION);
      vector[at].u.string = option->name;
    }
    vector[at].tag = int(tag::PLUGIN_TAG_NULL);
    vector[at].u.pointer = nullptr;
    auto onload = reinterpret_cast<tarnel_onload_entry>(entry_point);
    // Going through call_plugin is essential here: the registration hooks that onload calls find
    // their record in state.called.
    int status = call_plugin(plugin, [&] { return onload(vector); });
    if (status != 0)
      report_message(context.messages, "%F%P: %s: plugin error: %d\n", plugin->name, status);
  }
  state.vector = vector;

  // The old settings must be saved before they are replaced below. The table is copied and one
  // entry changed, so the link's other callbacks keep working.
  state.saved_notice_all = info.notice_all;
  state.saved_callbacks = info.callbacks;
  if (info.callbacks)
    state.callbacks = *info.callbacks;
  state.callbacks.report_symbol_notice = symbol_notice;
  info.notice_all = 1;
  info.plugins_active = 1;
  info.callbacks = &state.callbacks;
  set_linker_plugin_hook(plugin_offer_input);
  state.page_size = getpagesize();
}

// Offers one input to the plug-ins and returns the claimed marker or null. The outcome is kept in
// plugin_format: 0 not yet offered, 1 claimed, 2 claimed by the second form of the handler while
// the file was not known to be used, 3 refused. Asking again normally returns the stored outcome.
vexa_cleanup plugin_offer_input(vexa *input, bool known_used)
{
  if (input->flags & VEXA_PLUGIN_DUMMY)
    return nullptr;
  // A file in state 2 is offered once more when it turns out to be used, so the plug-in learns
  // that; in every other settled state the plug-ins are not asked again.
  if (input->plugin_format != 0 && !(input->plugin_format == 2 && known_used))
    return input->plugin_format == 3 ? nullptr : claimed_marker;

  link_context &context = *state.context;
  // The placeholder comes first because the handle lives in its arena; closing it on the ways out
  // below frees the handle too.
  vexa *dummy = make_dummy(input);
  auto *handle = static_cast<plugin_input_handle *>(vexa_pool_alloc_zeroed(dummy, sizeof(plugin_input_handle)));
  if (!handle)
    report_message(context.messages, "%F%P: plugin failed to allocate memory for input: %s\n",
                   vexa_error_text(vexa_current_error()));
  tarnel_plugin_input_file file{};
  // The state stays as it was here, so an input that cannot be opened counts as unclaimed for this
  // call but not as refused.
  if (!plugin_open_input_file(input, &file)) {
    vexa_close_without_writing(dummy);
    return nullptr;
  }
  // If the name is the input's own string it is copied to the placeholder, because
  // plugin_try_claim_input may close the input while the plug-in still uses the name.
  if (file.name == input->filename) {
    file.name = pool_copy(dummy, input->filename);
    if (!file.name)
      report_message(context.messages, "%F%P: plugin_strdup failed to allocate memory: %s\n",
                     vexa_error_text(vexa_current_error()));
  }
  handle->dummy = dummy;
  handle->member = input->container ? input : nullptr;
  handle->fd = file.fd;
  handle->offset = file.offset;
  handle->size = file.filesize;
  handle->name = pool_copy(dummy, input->filename ? input->filename : "");
  handle->mapped = false;
  file.handle = handle;

  bool claimed = false, second_form = false, failed = false;
  // The plug-ins are asked in order until one claims the file. An error does not stop the loop at
  // once; it is remembered and ends the link afterwards, naming the plug-in that failed last.
  for (plugin_record *plugin = state.plugins; plugin && !claimed; plugin = plugin->next) {
    if (!plugin->claim_file)
      continue;
    int claim = 0;
    // The second form also tells the plug-in whether the file is known to be used. After the loop
    // this flag describes the plug-in that claimed, which decides between states 1 and 2.
    second_form = plugin->claim_file_v2 != nullptr;
    int status = call_plugin(plugin, [&] {
      return second_form ? plugin->claim_file_v2(&file, &claim, known_used) : plugin->claim_file(&file, &claim);
    });
    if (status != 0) {
      state.error_plugin = plugin->name;
      failed = true;
    }
    claimed = claim != 0;
  }
  if (failed)
    report_message(context.messages, "%F%P: %s: plugin reported error claiming file\n", state.error_plugin);

  // The descriptor stays open just for a claimed input that was read through the plug-in target.
  // The test for -1 covers a plug-in that released the file in its handler.
  if (handle->fd != -1 && (!claimed || !is_plugin_target_vector(input->target))) {
    plugin_close_input_file(handle->member, handle->fd);
    handle->fd = -1;
  }
  if (claimed) {
    input->plugin_format = known_used || !second_form ? 1 : 2;
    input->plugin_dummy = dummy;
    // Turns the placeholder from an object being written into one that can be read as an input.
    // This has to follow the claim handler, which is where the plug-in adds the symbols.
    if (!vexa_reread_memory_output(dummy))
      dummy_failed();
    dummy->no_export = input->no_export;
    return claimed_marker;
  }
  // The mapping began at a page boundary, so the bias added by plugin_get_view is taken off the
  // address and added to the length again. This comes before the placeholder is closed, as the
  // handle goes with it.
  if (handle->mapped) {
    int64_t bias = handle->view.offset % state.page_size;
    munmap(const_cast<char *>(static_cast<const char *>(handle->view.address)) - bias,
           size_t(handle->view.size + bias));
  }
  input->plugin_format = 3;
  vexa_close_without_writing(dummy);
  return nullptr;
}

// Lets the plug-ins claim a file named by an input statement. On success the statement refers to
// the placeholder from then on and the real file is closed, unless an archive still holds it.
void plugin_try_claim_input(link_context &context, lang_input_statement_type *entry)
{
  if (entry->header.type != lang_input_statement_enum)
    report_internal_error(context.messages, __FILE__, __LINE__);
  vexa *input = entry->the_vexa;
  if (!plugin_offer_input(input, true))
    return;
  cmdline_check_object_only_section(context, input, true);
  vexa *dummy = input->plugin_dummy;
  // Archive members stay cached by their archive.
  if (!input->container)
    vexa_close_file(input);
  entry->the_vexa = dummy;
  entry->flags |= input_claimed;
}

bool plugins_claiming_done() { return state.no_more_claiming; }

int plugins_notify_all_symbols_read()
{
  // Set before the handlers run, so that files they add are treated as the real replacements of
  // the placeholders. A failing handler does not keep the later plug-ins from being called.
  state.no_more_claiming = true;
  for (plugin_record *plugin = state.plugins; plugin; plugin = plugin->next) {
    if (!plugin->all_symbols_read)
      continue;
    if (call_plugin(plugin, [&] { return plugin->all_symbols_read(); }) != 0)
      state.error_plugin = plugin->name;
  }
  return state.error_plugin ? -1 : 0;
}

void plugins_notify_cleanup()
{
  for (plugin_record *plugin = state.plugins; plugin; plugin = plugin->next) {
    if (!plugin->cleanup || plugin->cleanup_done)
      continue;
    if (!state.context->config.plugin_save_temps) {
      plugin->cleanup_done = true;
      int status = call_plugin(plugin, [&] { return plugin->cleanup(); });
      // A failure here is reported without ending the link or marking it failed.
      if (status != 0)
        report_message(state.context->messages, "%P: %s: error in plugin cleanup: %d (ignored)\n", plugin->name,
                       status);
    }
    dlclose(plugin->handle);
  }
}

const char *plugin_error_name() { return state.error_plugin ? state.error_plugin : "<no plugin>"; }

// ---- the inputs the plug-ins add ----

namespace {

// An input statement sits on three lists, each with its own link field: header.next for the
// statement list, next for the file chain and next_real_file for the chain of input files. These
// helpers view the entries as general statements so that the same cutting and inserting code
// serves all three.
lang_input_statement_type *as_input(lang_statement_union_type *statement)
{
  return statement ? &statement->input_statement : nullptr;
}

lang_statement_union_type *as_statement(lang_input_statement_type *entry)
{
  return reinterpret_cast<lang_statement_union_type *>(entry);
}

lang_statement_union_type **next_link(lang_input_statement_type *entry)
{
  return reinterpret_cast<lang_statement_union_type **>(&entry->next);
}

lang_statement_union_type **next_real_link(lang_input_statement_type *entry)
{
  return reinterpret_cast<lang_statement_union_type **>(&entry->next_real_file);
}

bool is_member(const lang_input_statement_type *entry) { return entry->the_vexa && entry->the_vexa->container; }

// A piece cut off the end of a chain: its first node and the link field of
// its last node.
struct chain_piece {
  // A null head means an empty piece, and tail is then not used.
  lang_statement_union_type *head = nullptr;
  lang_statement_union_type **tail = nullptr;
};

chain_piece cut_after(link_context &context, lang_statement_list_type &list, lang_statement_union_type **from,
                      lang_statement_union_type *expected_head)
{
  // An unchanged head shows that this is still the list whose end was noted earlier.
  if (list.head != expected_head)
    report_internal_error(context.messages, __FILE__, __LINE__);
  chain_piece piece;
  if (!*from)
    return piece;
  // Takes everything behind the link `from` and makes that link the end of the list again. If C
  // and D were appended to A, B after the end was noted, the piece is C, D and the list is A, B
  // once more.
  piece.head = *from;
  piece.tail = list.tail;
  *from = nullptr;
  list.tail = from;
  return piece;
}

// Puts a piece back after the link `at` of `list`.
void insert_at(lang_statement_list_type &list, lang_statement_union_type **at, const chain_piece &piece)
{
  // Inserting C, D behind A in A, B first links D to B and then A to C; the other way round would
  // lose B. When the link was the list's end, the end moves to the last node of the piece.
  if (!piece.head)
    return;
  *piece.tail = *at;
  if (list.tail == at)
    list.tail = piece.tail;
  *at = piece.head;
}

// The file-chain node that new files follow.
lang_input_statement_type *insertion_point(link_context &context, bool *before)
{
  // Files made by the plug-ins should stand where the first claimed file stood, so that link order
  // is kept; `before` tells the caller that such a file was found. With none claimed they follow
  // the last file that is not an archive member. The result is null if there is no such file
  // either.
  lang_state &lang = context.script.lang;
  lang_input_statement_type *last_plain = nullptr;
  for (lang_input_statement_type *entry = as_input(lang.file_chain.head); entry; entry = entry->next) {
    if (entry->flags & input_claimed) {
      *before = true;
      // A file claimed out of an archive is not itself used as the point; the last plain file
      // ahead of it is, or failing that the head of the chain.
      if (!(entry->flags & input_claimed_from_archive))
        return entry;
      return last_plain ? last_plain : as_input(lang.file_chain.head);
    }
    if (!is_member(entry))
      last_plain = entry;
  }
  *before = false;
  return last_plain;
}

void splice_added_inputs(link_context &context, const chain_piece &statements, const chain_piece &files,
                         const chain_piece &real_files)
{
  lang_state &lang = context.script.lang;
  bool before = false;
  lang_input_statement_type *point = insertion_point(context, &before);
  if (!point)
    report_internal_error(context.messages, __FILE__, __LINE__);
  lang_statement_union_type **statement_link = &point->header.next;
  // Other statements may lie between the point and the next input. The new ones go right in front
  // of that input, provided it is also next on the chain of input files; otherwise they follow the
  // point directly.
  if (before) {
    lang_statement_union_type **next_input = lang_next_input_statement_link(&point->header.next);
    if (*next_input && as_input(*next_input) == point->next_real_file)
      statement_link = next_input;
  }
  insert_at(*lang.stat_ptr, statement_link, statements);
  insert_at(lang.input_file_chain, next_real_link(point), real_files);
  // An entry without a file name is not used as a link in the file chain; the new files then go to
  // its front.
  if (point->filename)
    insert_at(lang.file_chain, next_link(point), files);
  else
    insert_at(lang.file_chain, &lang.file_chain.head, files);
}

// The file a run of rescanned entries belongs to: the object, or for
// archive members their archive.
vexa *run_file(lang_input_statement_type *entry)
{
  return is_member(entry) ? entry->the_vexa->container : entry->the_vexa;
}

// Puts the files the rescan loaded back beside the archives they came from.
void place_rescanned_files(link_context &context, chain_piece loaded)
{
  lang_state &lang = context.script.lang;
  lang_statement_union_type *rest = loaded.head;
  while (rest) {
    // Consecutive members of one archive move together: a.o and b.o from one archive followed by
    // c.o from another make two runs. A plain object is a run of its own.
    lang_input_statement_type *first = as_input(rest), *last = first;
    if (is_member(first))
      while (last->next && is_member(last->next) && run_file(last->next) == run_file(first))
        last = last->next;
    // The remainder must be noted before the run's last link is cleared, or the files behind it
    // would be lost.
    rest = as_statement(last->next);
    last->next = nullptr;
    chain_piece run{as_statement(first), next_link(last)};
    vexa *file = run_file(first);

    lang_input_statement_type *after = nullptr, *owner = nullptr, *fallback = nullptr;
    for (lang_input_statement_type *entry = as_input(lang.input_file_chain.head); entry;
         entry = entry->next_real_file) {
      // For an archive, next leads to the last member loaded from it, as set at the end of this
      // loop, so the new run goes behind its earlier members. An entry without a next gives no
      // such place, and the nearest earlier one that has it is kept as a fallback.
      if (entry->the_vexa == file && entry->next) {
        owner = entry;
        after = entry->next;
        break;
      }
      if (entry->the_vexa == file)
        break;
      if (entry->the_vexa && entry->next)
        fallback = entry;
    }
    if (!after) {
      after = fallback ? fallback : as_input(lang.file_chain.head);
      // Steps over members and files claimed from archives, so the run does not land in the middle
      // of another archive's files.
      while (after && after->next &&
             ((after->next->flags & input_claimed_from_archive) || is_member(after->next)))
        after = after->next;
    }
    if (!after) {
      insert_at(lang.file_chain, &lang.file_chain.head, run);
    } else {
      insert_at(lang.file_chain, next_link(after), run);
    }
    if (is_member(first)) {
      if (!owner)
        for (lang_input_statement_type *entry = as_input(lang.input_file_chain.head); entry;
             entry = entry->next_real_file)
          if (entry->the_vexa == file)
            owner = entry;
      // Makes the archive point at its newest last member, so a later run from the same archive is
      // placed behind this one.
      if (owner)
        owner->next = last;
    }
  }
}

}  // namespace

// Tells the plug-ins that all symbols are read, loads the files they add in reply and moves those
// to where the claimed files stood, then rescans the inputs. The ends of the three lists are noted
// before the plug-ins run, because that is how the additions are told from what was there.
void plugins_load_added_inputs(link_context &context)
{
  lang_state &lang = context.script.lang;
  vexa_link_info &info = context.info;
  lang_statement_union_type **statements_end = lang.stat_ptr->tail;
  lang_statement_union_type **files_end = lang.file_chain.tail;
  lang_statement_union_type **real_files_end = lang.input_file_chain.tail;
  lang_statement_union_type *statements_head = lang.stat_ptr->head, *files_head = lang.file_chain.head,
                            *real_files_head = lang.input_file_chain.head;

  if (plugins_notify_all_symbols_read() != 0)
    report_message(context.messages, "%F%P: %s: plugin reported error after all symbols read\n",
                   plugin_error_name());
  info.lto_all_symbols_read = 1;

  // Starts at the old end of the statement list, so just the newly added statements are opened
  // here.
  lang_open_input_files(context, *statements_end, lang.os_last, open_mode_normal);
  chain_piece statements = cut_after(context, *lang.stat_ptr, statements_end, statements_head);
  chain_piece files = cut_after(context, lang.file_chain, files_end, files_head);
  chain_piece real_files = cut_after(context, lang.input_file_chain, real_files_end, real_files_head);
  if (statements.head) {
    // The new statements and files are placed together, so the three lists keep a matching order.
    // Without new statements, anything that was cut goes back to the end it came from.
    splice_added_inputs(context, statements, files, real_files);
  } else {
    insert_at(lang.file_chain, lang.file_chain.tail, files);
    insert_at(lang.input_file_chain, lang.input_file_chain.tail, real_files);
  }

  // The new objects can need symbols that no input asked for before, so the inputs are gone
  // through again in rescan mode. What this adds to the file chain is cut off and put beside the
  // archives it came from.
  lang_statement_union_type **rescan_end = lang.file_chain.tail;
  lang_open_input_files(context, lang.statement_list.head, nullptr, open_mode_rescan);
  chain_piece loaded = cut_after(context, lang.file_chain, rescan_end, lang.file_chain.head);
  place_rescanned_files(context, loaded);
}
