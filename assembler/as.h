// The assembler core: the records and process-wide state that the driver,
// the reader, the directives, the expression parser, the symbol table, the
// frags and the object writer share. One instance of everything per run.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vexa/compress.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/reloc.h"
#include "vexa/reloc_codes.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/types.h"

typedef uint64_t addressT;
typedef uint64_t valueT;
typedef int64_t offsetT;
typedef asection *segT;
typedef int subsegT;
typedef uint16_t LITTLENUM_TYPE;

struct symbolS;
struct fragS;
struct fixS;
struct frchain;
struct string_buffer;

// ---------------------------------------------------------------- settings
extern const char *output_file_name;
extern unsigned listing_flags;
extern const char *listing_file_name;
extern int listing_lhs_width, listing_lhs_width_second, listing_rhs_width, listing_cont_lines;
extern int debug_type;
extern int dwarf_version;
extern int dwarf_cie_version;
extern vexa_compression_type compress_debug_option;
extern bool skip_preprocessing_option;
extern bool keep_locals_option;
extern bool strip_local_absolute_option;
extern bool mri_mode;
extern bool data_in_text_option;
extern bool no_warnings_option;
extern bool fatal_warnings_option;
extern bool no_info_option;
extern bool keep_output_on_errors_option;
extern bool traditional_format_option;
extern bool no_pad_sections_option;
extern bool execstack_option;
extern bool noexecstack_option;
extern int size_check_option;
extern bool elf_stt_common_option;
extern bool build_notes_option;
extern bool sectname_subst_option;
extern int multibyte_handling;
extern bool statistics_option;
extern bool keep_output_file;
extern vexa *output_object;

inline constexpr const char *QUISK_VERSION = "2.44";
inline constexpr const char *QUISK_TARGET = "riscv64-unknown-freebsd14.4";
inline constexpr const char *QUISK_VEXA_VERSION = "(Quarn Corvane) 2.44";

// ---------------------------------------------------------------- messages
void quisk_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void quisk_warning_where(const char *file, unsigned line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void quisk_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void quisk_error_where(const char *file, unsigned line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void quisk_fatal_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void quisk_internal_error(const char *file, int line, const char *function);
void quisk_remark(const char *format, ...) __attribute__((format(printf, 1, 2)));
void quisk_info_where(const char *file, unsigned line, unsigned indent, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void quisk_report_context();
void quisk_internal_value_out_of_range(const char *prefix, offsetT value, offsetT minimum,
                                       offsetT maximum, const char *file, unsigned line, bool error);
void quisk_value_out_of_range_warning(const char *prefix, offsetT value, offsetT minimum,
                                      offsetT maximum, const char *file, unsigned line);
void quisk_value_out_of_range_error(const char *prefix, offsetT value, offsetT minimum,
                                    offsetT maximum, const char *file, unsigned line);
unsigned quisk_warning_count();
unsigned quisk_error_count();
// A new run in the same process (the fuzz target) counts from zero again.
void quisk_messages_reset();
extern bool quisk_fatal_in_progress;
void install_crash_handlers();
#define QUISK_INTERNAL() quisk_internal_error(__FILE__, __LINE__, __PRETTY_FUNCTION__)

// ---------------------------------------------------------------- notes pool
void notes_begin();
void notes_end();
void *notes_alloc(size_t size);
void *notes_calloc(size_t count, size_t size);
// A zeroed fix-up record, from the fix-ups' own part of the pool.
void *notes_fix_calloc(size_t size);
void *notes_memdup(const void *source, size_t copy_length, size_t block_length);
char *notes_strdup(const char *text);
char *notes_join_strings(const char *first, ...);

// ---------------------------------------------------------------- string buffers
struct string_buffer {
  char *chars;
  size_t len;
  size_t max;
};
void strbuf_init(string_buffer *buffer);
void strbuf_init_sized(string_buffer *buffer, size_t size);
void strbuf_free(string_buffer *buffer);
void strbuf_clear(string_buffer *buffer);
void strbuf_append_char(string_buffer *buffer, char c);
void strbuf_append_string(string_buffer *buffer, const char *text);
void strbuf_append_bytes(string_buffer *buffer, const char *bytes, size_t count);
void strbuf_append_strbuf(string_buffer *buffer, const string_buffer *other);
char *strbuf_terminate(string_buffer *buffer);
size_t strbuf_skip_blanks(size_t index, const string_buffer *buffer);
size_t strbuf_skip_comma(size_t index, const string_buffer *buffer);
void strbuf_append_scrubbed(string_buffer *buffer, const string_buffer *source);

// ---------------------------------------------------------------- scrubber
typedef size_t (*scrub_input_fn)(char *destination, size_t room);
struct scrub_saved_state;
void app_begin();
size_t app_scrub_chars(scrub_input_fn input, char *destination, size_t size, bool check_multibyte);
size_t app_scrub_pending();
scrub_saved_state *app_push();
void app_pop(scrub_saved_state *saved);
int app_escape_value(int c);
bool app_scan_multibyte(const char *start, const char *end, bool warn);
inline constexpr size_t SCRUB_INPUT_BUFFER_SIZE = 32768;

// ---------------------------------------------------------------- input stack
enum expansion_kind : int { EXPANSION_INSERTED = 0, EXPANSION_REPEAT = 1, EXPANSION_MACRO = 2, EXPANSION_APP = 3 };
void input_stack_begin();
void input_stack_end();
char *input_stack_new_file(const char *name);
char *input_stack_push_file(const char *name, char *return_position);
char *input_stack_push_buffer(string_buffer *text, char *return_position, expansion_kind kind);
char *input_stack_next_buffer(char **start);
void input_stack_close();
void advance_line_counters();
void new_logical_line_flags(const char *file, int line, int flags);
void new_logical_line(const char *file, int line);
const char *quisk_physical_location(unsigned *line);
const char *quisk_top_location(unsigned *line);
const char *quisk_current_location(unsigned *line);
bool input_stack_seen_file();
// Drops every nested input after a fatal error that did not end the run.
void input_stack_abandon();
unsigned input_stack_macro_depth();

// ---------------------------------------------------------------- expressions
enum operatorT : uint8_t {
  OP_ILLEGAL = 0, OP_ABSENT, OP_CONSTANT, OP_SYMBOL, OP_SYMBOL_RVA, OP_RESERVED_5, OP_REGISTER,
  OP_BIG, OP_UMINUS, OP_BIT_NOT, OP_LOGICAL_NOT, OP_MULTIPLY, OP_DIVIDE, OP_MODULUS, OP_LSHIFT,
  OP_RSHIFT, OP_BIT_IOR, OP_BIT_OR_NOT, OP_BIT_XOR, OP_BIT_AND, OP_ADD, OP_SUBTRACT, OP_EQ, OP_NE,
  OP_LT, OP_LE, OP_GE, OP_GT, OP_LOGICAL_AND, OP_LOGICAL_OR, OP_RESERVED_30, OP_MD1,
  OP_MAX = 63,
};

struct expressionS {
  symbolS *add_symbol;
  symbolS *op_symbol;
  offsetT add_number;
  operatorT op;
  unsigned unsigned_flag : 1;
  unsigned extra_bit : 1;
  unsigned md_data : 16;
};

enum expr_mode : int { EXPR_MODE_FOLD = 0, EXPR_MODE_PLAIN = 1, EXPR_MODE_DEFER = 2, EXPR_MODE_DEFER_DOT = 3 };

inline constexpr int BIGNUM_DIGITS = 20;
extern LITTLENUM_TYPE bignum_digits[BIGNUM_DIGITS];

segT expr_parse(int rank, expressionS *result, expr_mode mode);
void expression_plain(expressionS *result);
bool expr_try_resolve(expressionS *e);
symbolS *expr_symbol_make(const expressionS *e);
bool expr_symbol_location(const symbolS *symbol, const char **file, unsigned *line);
void current_location_expr(expressionS *e, expr_mode mode);
uint32_t bignum_to_int32();
char scan_symbol_name(char **start);
char restore_name_delimiter(char delimiter);
offsetT parse_single_number();
void expr_reader_begin();
void expr_reader_end();
void expr_precedence_reset();

// ---------------------------------------------------------------- floats
struct FLONUM_TYPE {
  LITTLENUM_TYPE *low;
  LITTLENUM_TYPE *high;
  LITTLENUM_TYPE *leader;
  int64_t exponent;
  char sign;
};
extern FLONUM_TYPE generic_floating_point_number;
int atof_generic(char **position, const char *decimal_point, const char *exponent_letters,
                 FLONUM_TYPE *result);
void flonum_multiply(const FLONUM_TYPE *a, const FLONUM_TYPE *b, FLONUM_TYPE *product);
void flonum_assign(const FLONUM_TYPE *source, FLONUM_TYPE *destination);
int gen_to_words(LITTLENUM_TYPE *words, int precision, int exponent_bits);
char *atof_ieee(char *text, int type_letter, LITTLENUM_TYPE *words);
const char *ieee_float_to_chars(int type_letter, char *buffer, int *size_out, bool big_word_order);

// ---------------------------------------------------------------- symbols
enum symbol_flag : uint16_t {
  SYMBOL_LOCAL_FORM = 1u << 0,
  SYMBOL_WRITTEN = 1u << 1,
  SYMBOL_RESOLVED = 1u << 2,
  SYMBOL_RESOLVING = 1u << 3,
  SYMBOL_USED_IN_RELOC = 1u << 4,
  SYMBOL_USED = 1u << 5,
  SYMBOL_VOLATILE = 1u << 6,
  SYMBOL_FORWARD_REF = 1u << 7,
  SYMBOL_FORWARD_RESOLVED = 1u << 8,
  SYMBOL_MRI_COMMON = 1u << 9,
  SYMBOL_WEAKREFR = 1u << 10,
  SYMBOL_WEAKREFD = 1u << 11,
  SYMBOL_REMOVED = 1u << 12,
  SYMBOL_MULTIBYTE_WARNED = 1u << 13,
  SYMBOL_FORMAT_DATA = 1u << 14,  // the object format keeps directive data for it
};

// One record for both forms: a local-form symbol has no asymbol and is not
// on the chain until something needs it as a full symbol.
struct symbolS {
  uint16_t flags;
  uint32_t hash;
  const char *name;
  fragS *frag;
  segT local_section;  // local form only
  valueT local_value;  // local form only
  asymbol *bsym;
  expressionS value;
  symbolS *next;
  symbolS *previous;
  offsetT elf_size;  // the format data's size, copied with the attributes
};

extern symbolS *symbol_chain_root;
extern symbolS *symbol_chain_last;
extern symbolS *dot_symbol;
extern symbolS *absolute_symbol;
extern bool symbols_finalized;
extern bool symbol_chain_frozen;

void symbol_table_begin();
void symbol_table_end();
void dot_symbol_begin();
symbolS *symbol_make_at(const char *name, segT section, fragS *frag, valueT value);
symbolS *symbol_make_unlisted(const char *name, segT section, fragS *frag, valueT value);
symbolS *symbol_make_undefined(const char *name);
symbolS *local_symbol_new_light(const char *name, segT section, fragS *frag, valueT value);
symbolS *symbol_temp_at(segT section, fragS *frag, valueT value);
symbolS *symbol_temp_here();
symbolS *symbol_temp_unplaced();
void symbol_place_here(symbolS *symbol);
symbolS *symbol_by_name(const char *name);
symbolS *symbol_by_name_quiet(const char *name, bool noref);
symbolS *symbol_by_name_or_new(const char *name);
void symbol_hash_add(symbolS *symbol);
symbolS *symbol_define_label(const char *name);
symbolS *symbol_clone(symbolS *symbol, bool replace);
void local_symbol_convert(symbolS *symbol);
void symbol_append_to_chain(symbolS *symbol);
void symbol_remove_from_chain(symbolS *symbol);
bool symbol_chain_contains(const symbolS *symbol);
void symbol_resolve_all_local();

const char *S_GET_NAME(const symbolS *s);
valueT S_GET_VALUE(symbolS *s);
valueT S_GET_VALUE_WHERE(symbolS *s, const char *file, unsigned line);
void S_SET_VALUE(symbolS *s, valueT value);
segT S_GET_SEGMENT(const symbolS *s);
void S_SET_SEGMENT(symbolS *s, segT section);
fragS *symbol_get_frag(const symbolS *s);
void symbol_set_frag(symbolS *s, fragS *frag);
bool S_IS_DEFINED(const symbolS *s);
bool S_IS_COMMON(const symbolS *s);
bool S_IS_EXTERNAL(const symbolS *s);
void S_SET_EXTERNAL(symbolS *s);
void S_CLEAR_EXTERNAL(symbolS *s);
bool S_IS_WEAK(const symbolS *s);
void S_SET_WEAK(symbolS *s);
void S_SET_THREAD_LOCAL(symbolS *s);
// The open MRI common block, if any (.common in MRI mode).
extern symbolS *mri_common_pending_symbol;
bool S_IS_FUNCTION(const symbolS *s);
bool S_IS_LOCAL(const symbolS *s);
bool S_IS_VOLATILE(const symbolS *s);
void S_SET_VOLATILE(symbolS *s);
void S_CLEAR_VOLATILE(symbolS *s);
bool S_CAN_BE_REDEFINED(const symbolS *s);
bool S_IS_FORWARD_REF(const symbolS *s);
void S_SET_FORWARD_REF(symbolS *s);
bool S_IS_WEAKREFR(const symbolS *s);
void S_SET_WEAKREFR(symbolS *s);
bool S_IS_WEAKREFD(const symbolS *s);
void S_SET_WEAKREFD(symbolS *s);
bool symbol_is_equate(const symbolS *s);
bool symbol_is_equated_reloc(const symbolS *s);
bool symbol_is_constant(const symbolS *s);
bool symbol_is_section_symbol(const symbolS *s);
bool symbol_is_resolved(const symbolS *s);
bool symbol_needs_reloc(const symbolS *s, bool strict);
void symbol_mark_used(symbolS *s);
void symbol_note_reloc_use(symbolS *s);
asymbol *symbol_get_asymbol(symbolS *s);
expressionS *symbol_value_expr_of(symbolS *s);
void symbol_store_value_expr(symbolS *s, const expressionS *e);
void symbol_copy_attributes(symbolS *dest, symbolS *src);
valueT resolve_symbol_value(symbolS *s);
// resolve_symbol_value for a caller that needs no value: a resolved symbol
// costs nothing, where the value would walk its whole equation chain.
inline void symbol_ensure_resolved(symbolS *s) {
  if (!(s->flags & SYMBOL_RESOLVED)) resolve_symbol_value(s);
}
bool symbol_snapshot(symbolS **symbol, valueT *value, segT *section, fragS **frag);
symbolS *symbol_snapshot_operands(symbolS *s, bool is_forward);
const char *local_label_readable_name(const char *name);

bool dollar_label_is_defined(long n);
void dollar_label_note_defined(long n);
const char *dollar_label_symbol_name(long n, int augend);
void dollar_labels_forget();
void fb_label_note_instance(long n);
const char *fb_label_symbol_name(long n, int augend);

// ---------------------------------------------------------------- frags
enum frag_typeT : uint32_t {
  FRAG_DUMMY = 0, FRAG_FILL = 1, FRAG_ALIGN = 2, FRAG_ALIGN_CODE = 3, FRAG_ALIGN_TEST = 4,
  FRAG_ORG = 5, FRAG_MACHINE_DEPENDENT = 7, FRAG_SPACE = 8, FRAG_SPACE_NOP = 9,
  FRAG_FILL_NOP = 10, FRAG_LEB128 = 11, FRAG_CFA = 12, FRAG_DWARF2DBG = 13, FRAG_SFRAME = 14,
};

struct fragS {
  // What every walk over the frags reads comes first, within 64 bytes.
  addressT address;
  addressT previous_address;
  offsetT fixed_size;
  offsetT variable_size;
  offsetT offset;
  symbolS *symbol;
  fragS *next;
  uint16_t region;
  unsigned relax_marker : 1;
  // Set once the target stores something in target_data, so that a walk
  // over every frag reads the second half of a frag only where it may.
  unsigned has_target_data : 1;
  frag_typeT kind;
  uint32_t subtype;
  char *opcode;
  const char *file;
  unsigned line;
  void *listing_line;
  symbolS *target_data[2];
  char bytes[];  // the fixed part, then the variable part's pattern
};

// A subsection: its own chain of frags and fix-ups.
struct frchain {
  fragS *first_frag;
  fragS *last_frag;
  frchain *next;
  subsegT subsection;
  fixS *fix_root;
  fixS *fix_tail;
  fragS *current_frag;
  void *cfi_data;
  // The subsection's own pool: frags and their bytes, which grow in place
  // up to the end of the current chunk. No pool in the absolute section.
  bool has_pool;
  char *pool_next;
  char *pool_limit;
  size_t pool_chunk_size;
};

enum : unsigned { SEGINFO_STABS = 1u, SEGINFO_NO_CONTENTS = 2u, SEGINFO_BSS = 4u };

struct seg_info_type {
  frchain *frchain_root;
  unsigned flags;
  fixS *fix_root;
  fixS *fix_tail;
  symbolS *sym;
  void *dwarf_data;
  valueT stabs_word;
  void *target_data;
  unsigned elf_type;  // the ELF section type a directive asked for; 0 for the default
  // A bit (1 << kind) for each kind of variable part the section's frags
  // were closed with, so that a pass for one kind skips the other sections.
  uint32_t variable_kinds;
};

extern segT current_section;
extern subsegT current_subsection;
extern fragS *current_frag;
extern frchain *current_frchain;
extern segT text_section;
extern segT data_section;
extern segT bss_section;
extern segT undefined_section;
extern segT absolute_section;
extern segT register_section;
extern segT expression_section;
extern fragS *absolute_zero_frag;
extern fragS *predefined_symbols_frag;
extern addressT absolute_section_offset;
extern bool frags_chained;

void frag_module_init();
offsetT frag_current_fix();
void frag_ensure_room(size_t n);
char *frag_reserve_fixed(size_t n);
void frag_append_char(int byte);
char *frag_close_variable(frag_typeT kind, size_t maximum, offsetT variable_size, uint32_t subtype,
                          symbolS *symbol, offsetT offset, char *opcode);
void frag_new(size_t variable_maximum);
void frag_drop_variable_part(fragS *frag);
void frag_pad_align(int power, int fill, int maximum_skip);
void frag_pad_align_pattern(int power, const char *pattern, int length, int maximum_skip);
void frag_pad_align_code(int power, int maximum_skip);
bool frag_offset_fixed(const fragS *frag1, const fragS *frag2, offsetT *offset);
bool frag_offset_ignoring_alignment(const fragS *frag1, const fragS *frag2, offsetT *offset);
bool frag_greater_offset(valueT value1, const fragS *frag1, valueT value2, const fragS *frag2,
                         offsetT *offset);
// During a relaxation pass: where a symbol lies now, seen from a frag whose
// address this pass has already moved by the growth so far (stretch).
valueT frag_relaxed_symbol_value(symbolS *symbol, const fragS *frag, offsetT stretch);
fragS *frag_start_chain(frchain *chain);
void frag_pools_release();
// A frag outside every chain's pool, for the relaxation's own fills.
fragS *frag_alloc_detached(size_t bytes);

// ---------------------------------------------------------------- sections
// In line: every pass over the sections asks it of each section.
inline seg_info_type *seg_info(segT section) { return static_cast<seg_info_type *>(section->userdata); }
void subsegs_begin();
void subseg_switch_quiet(segT section, subsegT subsection);
segT subseg_find_section(const char *name, bool force_new);
segT subseg_open(const char *name, subsegT subsection);
segT subseg_open_unique(const char *name, subsegT subsection);
void subseg_set(segT section, subsegT subsection);
symbolS *section_symbol(segT section);
bool section_is_code_p(segT section);
bool section_has_contents(segT section);
bool section_without_contents(segT section);
bool section_is_ordinary(segT section);
void section_raise_alignment(segT section, unsigned power);
void subsegs_print_statistics(FILE *stream);

// ---------------------------------------------------------------- fix-ups and writing
// Every pass at the end walks each section's fix-ups: the record keeps only
// what some pass reads.
struct fixS {
  fixS *fx_chain_next;
  uint8_t fx_size;
  unsigned fx_pcrel : 1;
  unsigned fx_done : 1;
  unsigned fx_no_overflow : 1;
  unsigned fx_signed : 1;
  unsigned fx_tcbit : 1;
  vexa_reloc_code_real_type fx_reloc_code;
  fragS *fx_frag;
  valueT fx_where;
  symbolS *fx_add_symbol;
  symbolS *fx_sub_symbol;
  offsetT fx_offset;
  const char *fx_file;
  unsigned fx_line;
  int fx_target_data;
};

struct reloc_request {
  reloc_request *next;
  symbolS *offset_symbol;
  const reloc_howto_type *howto;
  symbolS *symbol;
  offsetT addend;
  // After resolution.
  segT section;
  asymbol *resolved_symbol;
  arelent reloc;
  const char *file;
  unsigned line;
};
extern reloc_request *pending_relocs;

fixS *fix_new(fragS *frag, valueT where, unsigned size, symbolS *add_symbol, offsetT offset,
              bool pcrel, vexa_reloc_code_real_type code);
fixS *fix_new_exp(fragS *frag, valueT where, unsigned size, const expressionS *e, bool pcrel,
                  vexa_reloc_code_real_type code);
void report_bad_subtraction(fixS *fix);
void number_to_chars_bigendian(char *buffer, valueT value, int n);
void number_to_chars_littleendian(char *buffer, valueT value, int n);
void produce_object_file();
// Relaxes one section's chain; true when some frag address moved since the
// previous call. passes_made, when given, receives the passes of the inner loop.
bool relax_section_frags(fragS *first, segT section, int pass, size_t *passes_made = nullptr);
void fixup_statistics(FILE *stream);
// Compression streams of debugging sections (zlib or zstd) and the pass over a section.
void *compress_debug_init(bool use_zstd);
long compress_debug_data(bool use_zstd, void *handle, const char **next_in, size_t *avail_in, char **next_out,
                         size_t *avail_out);
int compress_debug_finish(bool use_zstd, void *handle, char **next_out, size_t *avail_out, long *produced);
void compress_debug(segT section);

// ---------------------------------------------------------------- reader
extern char *line_scan_cursor;
extern char *line_scan_limit;
extern symbolS *current_label;
extern bool cursor_in_string;
extern unsigned char end_of_line_table[256];
extern unsigned char lexical_type_table[256];

inline bool is_end_of_stmt(int c) { return end_of_line_table[(unsigned char)c] != 0; }
inline bool is_name_beginner(int c) { return (lexical_type_table[(unsigned char)c] & 2) != 0; }
inline bool is_part_of_name(int c) { return (lexical_type_table[(unsigned char)c] & 1) != 0; }
inline void skip_blank() {
  if (*line_scan_cursor == ' ' || *line_scan_cursor == '\t') ++line_scan_cursor;
}
inline void skip_blanks() {
  while (*line_scan_cursor == ' ' || *line_scan_cursor == '\t') ++line_scan_cursor;
}

// One level of a reader that recurses per level of its input, counted so
// that the reader can stop at a bounded depth; `refused` is the note that
// the limit was reported once, forgotten when the outermost level ends.
struct nesting_level {
  unsigned &depth;
  bool &refused;
  nesting_level(unsigned &depth_count, bool &refused_note) : depth(depth_count), refused(refused_note) { ++depth; }
  ~nesting_level() {
    if (--depth == 0) refused = false;
  }
  nesting_level(const nesting_level &) = delete;
  nesting_level &operator=(const nesting_level &) = delete;
};

// The largest section the assembler writes; a larger one is the error
// "section `%s' is too large" when it is sized.
constexpr addressT SECTION_CONTENTS_LIMIT = addressT(1) << 32;

// The bytes a frag's variable part repeats to: its count times its size,
// held at the largest address when the product does not fit, so that the
// section size check sees it instead of a wrapped value.
inline addressT frag_repeat_bytes(const fragS *frag) {
  addressT product;
  if (__builtin_mul_overflow(addressT(frag->offset), addressT(frag->variable_size), &product)) return ~addressT(0);
  return product;
}

struct pseudo_opS {
  const char *name;
  void (*handler)(int);
  int argument;
};

void reader_begin();
void reader_end();
void pseudo_table_add(const pseudo_opS *table);
void assemble_source_file(const char *path);
void expect_line_end();
void skip_line_rest();
char *find_statement_end(char *start, bool mri_strings);
char *scan_statement_end(char *start, bool mri_strings, bool in_macro);
// In MRI mode a handler cuts its statement at the end character (saved in
// *saved) and puts it back afterwards, leaving the cursor on it.
char *mri_cut_comment(char *saved);
void mri_restore_comment(char *position, char saved);
offsetT parse_absolute_value();
void parse_assignment(char *name, int mode);
void temp_ilp(char *text);
void restore_ilp();
void include_dirs_init();
void include_dir_add(const char *path);
extern const char **include_dirs;
extern size_t include_dir_count;
void reader_print_statistics(FILE *stream);
void s_ignored(int);

// ---------------------------------------------------------------- directives
void emit_value_expr(expressionS *e, unsigned size, vexa_reloc_code_real_type code);
void emit_value_default(expressionS *e, unsigned size);
void s_cons(int size);
void s_rva_data(int size);
void s_reserve_space(int element_size);
void s_fill_directive(int);
void emit_leb128_expr(expressionS *e, int is_signed);
void s_leb128(int is_signed);
unsigned leb128_size(valueT value, bool is_signed);
unsigned leb128_write(char *destination, valueT value, bool is_signed);
void s_nop_directive(int);
void s_nops_directive(int);
void s_reloc_directive(int);

int string_literal_next_char();
char *take_string_operand(int *length);
char *take_c_string_operand(int *length);
void stringer(int argument);
void s_base64_data(int);
void s_include_binary(int);
void s_float_data(int type_letter);
void s_float_repeat(int type_letter);
int float_type_size(int type_letter);

void s_set_directive(int mode);
void symbol_assign_statement(char *name, int mode);
char *read_directive_symbol_name();
char *read_directive_symbol_name_or_empty();
void s_global_list(int);
symbolS *s_common_body(int argument, symbolS *(*callback)(int, symbolS *, addressT));
void s_comm(int);
void s_lcomm(int);
symbolS *lcomm_allocate(int form, symbolS *symbol, addressT size);
int parse_alignment_operand(bool as_bytes);
void bss_reserve_symbol(symbolS *symbol, addressT size, int power);
void s_common_mri(int);
void s_weakref(int);
void s_lsym_directive(int);

void s_p2align(int argument);
void s_balign(int argument);
void align_location(int power, const char *fill, int length, int maximum);
void s_org_directive(int);
segT parse_address_expression(expressionS *e);
void move_location_to(segT section, expressionS *e, int fill);
void s_struct(int);
void s_text(int);
void s_data(int);
void s_linkonce_directive(int);
void s_mri_section(int);

// ---------------------------------------------------------------- conditionals
void s_if(int kind);
void s_elseif(int kind);
void s_ifdef(int negate);
void s_ifb(int blank_wanted);
void s_ifc(int negate);
void s_ifeqs(int negate);
void s_else(int);
void s_endif(int);
bool ignore_input();
void cond_check_at_end(int level);
void cond_leave_macro(int level);

// ---------------------------------------------------------------- control directives
extern size_t repeat_text_limit;
void s_include_directive(int);
void s_rept_directive(int counter_flag);
void s_irp_directive(int characters);
void s_macro_directive(int);
void s_end_block_directive(int repeat);
void s_exitm_directive(int);
void s_purgem_directive(int);
void s_altmacro_directive(int on);
void s_mri_directive(int);
void s_err_directive(int);
void s_diagnostic(int error);
void s_fail_directive(int);
void s_abort_assembly(int);
void s_print_directive(int);
void s_line_marker(int);
void s_file_plain(int);
void s_func_directive(int end);
bool try_macro_call(char terminator, char *statement);
bool pseudo_op_exists(const char *name);
void reader_fetch_next_buffer();
void control_release();

// ---------------------------------------------------------------- DWARF lines
void dwarf2_begin();
void dwarf2_directive_file(int);
const char *dwarf2_directive_file_number();
void dwarf2_directive_loc(int);
void dwarf2_directive_loc_mark_labels(int);
// After each instruction of `size` bytes just placed in the current frag.
void dwarf2_note_insn_line(int size);
void dwarf2_note_label(symbolS *label);
void dwarf2dbg_final_check();
void dwarf2_finish();
offsetT dwarf2dbg_estimate_size_before_relax(fragS *frag);
offsetT dwarf2dbg_relax_frag(fragS *frag);
void dwarf2dbg_convert_frag(fragS *frag);
void add_debug_prefix_map(const char *argument);
char *map_debug_file_prefix(const char *name);
// Synthesized-CFI entry points (directive argument, state, location): each
// reports that the target has no such support and returns 1.
int scfi_directive_stub(int argument, void *state, void *location);
int scfi_emit_stub(void *state, void *location);

// ---------------------------------------------------------------- call frames
void cfi_pseudo_table_add();
void cfi_add_def_cfa(unsigned reg, offsetT offset);
void cfi_add_advance(symbolS *to);
void cfi_write_sections();
// No frame entries and the default sections: a run's start (an earlier run
// in the process may have ended in a fatal error while writing them).
void cfi_begin();
void frame_data_watch_reset();
// 1 when the value was absorbed; the byte count may shrink.
int watch_frame_data(expressionS *e, int *byte_count);
offsetT eh_frame_estimate_size_before_relax(fragS *frag);
offsetT eh_frame_relax_step(fragS *frag);
void eh_frame_convert_frag(fragS *frag);

// ---------------------------------------------------------------- stabs
enum debug_kind : int { DEBUG_NONE = 0, DEBUG_STABS = 2, DEBUG_DWARF2 = 5 };
extern bool stabs_extensions_option;
void s_stab(int kind);
void s_xstab(int kind);
void s_stab_generic(int kind, const char *table_name, const char *string_name, bool names_on_notes);
valueT stab_string_table_offset(const char *string, segT strings);
void stabs_generate_asm_file();
void stabs_generate_asm_lineno();
void stabs_generate_asm_func(const char *name, const char *start_label);
void stabs_generate_asm_endfunc(const char *name, const char *start_label);
void stabs_begin();
void stabs_end();
// The header entries' counts and string sizes, once the input is read.
void stabs_finish_tables();

// ---------------------------------------------------------------- listing
void listing_list(int on);
void listing_newline(const char *text);
void listing_source_file(const char *name);
void listing_source_line(unsigned line);
void *listing_current_record();
void listing_warning(const char *text);
void listing_error(const char *text);
void listing_eject(int);
void listing_nopage(int);
void listing_title(int depth);
void listing_psize(int width_only);
void listing_set_file(const char *name);
void listing_listing(const char *file_name, char **argv);

// ---------------------------------------------------------------- object format
void elf_assembler_setup();
void elf_assembler_teardown();
void elf_pseudo_table_add();
void elf_section_change_hook();
void elf_note_file_symbol(const char *name);
void elf_finish_symbol(symbolS *symbol, bool *punt);
// Parses "<tag>, <value>" and sets the attribute; the tag, or 0 after an error.
int obj_elf_vendor_attribute(int vendor);
// The .group sections and their group-name symbols, before the symbol table.
void elf_symtab_fixup();
// The version checks of undefined symbols, before the fix-ups are adjusted.
void elf_check_symbol_versions();
void elf_fixup_removed_symbol(symbolS **symbol);
// Linked-to sections, then the header flags; and the .group sizes once the
// relocations are known.
void elf_finish_file();
void elf_finish_file_after_relocs();
// A size that .size gave as an expression, copied when `to` has none.
void elf_copy_size_expression(symbolS *to, symbolS *from);
// The size expression .size left for the end of assembly, or null.
const expressionS *elf_size_expression(const symbolS *symbol);

// ---------------------------------------------------------------- output, dependencies
void dependency_file_begin(const char *name);
void dependency_note_file(const char *name);
void dependency_file_write();
void object_file_create(const char *name);
void object_file_close();

// ---------------------------------------------------------------- name-keyed tables
struct htab;
void **name_hash_insert(htab *table, void *element, bool replace);
void hash_print_statistics(FILE *stream, const char *name, htab *table);

int assembler_main(int argc, char **argv);
// Start-up after the options: symbols, frags, sections, the reader, the
// output object and the target, in the driver's order.
void assembler_begin();
