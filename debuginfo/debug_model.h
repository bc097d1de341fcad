// The debugging-information model: a format-neutral picture of one object
// file's units, source files, named objects, functions, blocks, lines and
// types. Readers fill it through the builder operations; writers consume it
// through one walk over the 44 callbacks of debug_write_callbacks.
//
// Every record comes from the descriptor's arena and dies with it; texts
// handed to the builder are kept, not copied. Builder misuse is reported by
// one line on standard error (no program name) and a false or null result.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vexa/vexa.h"

// Describes a tree that runs from the model through units, source files and functions down to
// blocks, with types as separate records that point at one another. A named object's kind, like a
// type's kind, tells which member of its union is valid. The builder operations extend the tree at
// the position held in the model's current fields, so their order matters: a unit first, then
// files, functions and blocks, with the inner ones closed before the outer. A walk then reports
// the finished tree to a table of callbacks, which share nothing but the handle passed to each of
// them.
struct debug_type;
struct debug_name;
struct debug_class_id_entry;
struct debug_type_pair;
struct debug_source_file;

// Selects the member of debug_name's union: a variable uses u.variable, a function u.function, and
// each of the three constant kinds has a member of its own.
enum debug_object_kind : uint32_t {
  DEBUG_OBJECT_TYPE = 0,
  DEBUG_OBJECT_TAG = 1,
  DEBUG_OBJECT_VARIABLE = 2,
  DEBUG_OBJECT_FUNCTION = 3,
  DEBUG_OBJECT_INT_CONSTANT = 4,
  DEBUG_OBJECT_FLOAT_CONSTANT = 5,
  DEBUG_OBJECT_TYPED_CONSTANT = 6,
};

// Variables that go to a block get the automatic value, even local statics; constants get
// DEBUG_LINKAGE_NONE.
enum debug_linkage : uint32_t {
  DEBUG_LINKAGE_AUTOMATIC = 0,
  DEBUG_LINKAGE_STATIC = 1,
  DEBUG_LINKAGE_GLOBAL = 2,
  DEBUG_LINKAGE_NONE = 3,
};

// Zero is the illegal value, so a zeroed record does not pass for a stack parameter. The C-like
// printer adds "&" for the two reference kinds and "register" for the two register kinds.
enum debug_parameter_kind : uint32_t {
  DEBUG_PARAMETER_ILLEGAL = 0,
  DEBUG_PARAMETER_STACK = 1,
  DEBUG_PARAMETER_REGISTER = 2,
  DEBUG_PARAMETER_REFERENCE = 3,
  DEBUG_PARAMETER_REGISTER_REFERENCE = 4,
};

// debug_record_variable puts the global and static kinds in the file's namespace and the others in
// the open block, if there is one.
enum debug_variable_kind : uint32_t {
  DEBUG_VARIABLE_ILLEGAL = 0,
  DEBUG_VARIABLE_GLOBAL = 1,
  DEBUG_VARIABLE_STATIC = 2,
  DEBUG_VARIABLE_LOCAL_STATIC = 3,
  DEBUG_VARIABLE_LOCAL = 4,
  DEBUG_VARIABLE_REGISTER = 5,
};

// The printer indexes its word tables with these values and treats DEBUG_VISIBILITY_IGNORE as the
// largest, so neither the order nor the last place can change alone.
enum debug_visibility : uint32_t {
  DEBUG_VISIBILITY_PUBLIC = 0,
  DEBUG_VISIBILITY_PROTECTED = 1,
  DEBUG_VISIBILITY_PRIVATE = 2,
  DEBUG_VISIBILITY_IGNORE = 3,
};

// The five kinds from DEBUG_KIND_STRUCT to DEBUG_KIND_ENUM must stay together in this order.
// pr_tagged_type_ref subtracts the first to index its words: an enum gives 11 - 7 = 4, the fifth
// word.
enum debug_type_kind : uint32_t {
  DEBUG_KIND_ILLEGAL = 0,
  DEBUG_KIND_INDIRECT = 1,
  DEBUG_KIND_VOID = 2,
  DEBUG_KIND_INT = 3,
  DEBUG_KIND_FLOAT = 4,
  DEBUG_KIND_COMPLEX = 5,
  DEBUG_KIND_BOOL = 6,
  DEBUG_KIND_STRUCT = 7,
  DEBUG_KIND_UNION = 8,
  DEBUG_KIND_CLASS = 9,
  DEBUG_KIND_UNION_CLASS = 10,
  DEBUG_KIND_ENUM = 11,
  DEBUG_KIND_POINTER = 12,
  DEBUG_KIND_FUNCTION = 13,
  DEBUG_KIND_REFERENCE = 14,
  DEBUG_KIND_RANGE = 15,
  DEBUG_KIND_ARRAY = 16,
  DEBUG_KIND_SET = 17,
  DEBUG_KIND_OFFSET = 18,
  DEBUG_KIND_METHOD = 19,
  DEBUG_KIND_CONST = 20,
  DEBUG_KIND_VOLATILE = 21,
  DEBUG_KIND_NAMED = 22,
  DEBUG_KIND_TAGGED = 23,
};

// Stands for "not known yet" in a block's end. The lines array of a batch uses it too, where it
// marks a free slot rather than an address.
inline constexpr uint64_t debug_no_address = ~uint64_t{0};
// The same bits as debug_no_address, but kept in voffset, where 0 has to stay usable as an
// ordinary offset.
inline constexpr uint64_t debug_static_vtable_offset = ~uint64_t{0};
// With 10 slots, 23 successive lines of one file take three batches, and the last keeps 7 slots
// free.
inline constexpr unsigned debug_line_batch_slots = 10;

// ---- the model's records ----

struct debug_namespace {
  debug_name *first;
  // Points at first while the namespace is empty and at the last object's next afterwards. Do not
  // copy an empty namespace by value: the copy's link would still lead into the original.
  debug_name **append_link;
};

struct debug_source_file {
  debug_source_file *next;
  const char *name;
  // Null until the first object is added to the file.
  debug_namespace *globals;
};

// Entry i of lines and entry i of addresses form one pair, and all pairs of a batch belong to the
// same file.
struct debug_line_batch {
  debug_line_batch *next;
  debug_source_file *file;
  // Filled from the front, so the first slot that holds debug_no_address ends the used part.
  uint64_t lines[debug_line_batch_slots];
  uint64_t addresses[debug_line_batch_slots];
};

struct debug_unit {
  debug_unit *next;
  // The head is the file named in debug_set_filename; debug_start_source adds the others behind
  // it.
  debug_source_file *files;
  // One list for all files of the unit, in recording order, which is why each batch names its
  // file.
  debug_line_batch *lines;
};

struct debug_block {
  // Links blocks with the same parent, in the order they were started.
  debug_block *next;
  // Null for a function's outermost block.
  debug_block *parent;
  debug_block *children;
  uint64_t start;
  // Holds debug_no_address until the block is closed.
  uint64_t end;
  debug_namespace *locals;
};

struct debug_parameter {
  debug_parameter *next;
  const char *name;
  debug_type *type;
  debug_parameter_kind kind;
  uint64_t value;
};

struct debug_function_info {
  debug_type *return_type;
  debug_parameter *parameters;
  // The outermost block. Its start and end are the function's address range, and its children are
  // the nested blocks.
  debug_block *blocks;
};

struct debug_variable_info {
  debug_variable_kind kind;
  debug_type *type;
  uint64_t value;
};

// Kept outside debug_name because the union there has room for one pointer or one 64-bit value,
// not for both.
struct debug_typed_constant {
  debug_type *type;
  int64_t value;
};

struct debug_name {
  debug_name *next;
  const char *name;
  uint32_t mark;
  debug_object_kind kind;
  debug_linkage linkage;
  // Check kind before reading: the members share storage, so the wrong one gives the bits of
  // another type.
  union {
    void *pointer;
    debug_type *type;
    debug_variable_info *variable;
    debug_function_info *function;
    int64_t int_constant;
    double float_constant;
    debug_typed_constant *typed_constant;
  } u;
};

struct debug_model {
  vexa *descriptor;
  debug_unit *units;
  // Also the last entry of units; debug_set_filename links the next unit through it without
  // walking the list.
  debug_unit *current_unit;
  // One of the current unit's files; objects outside functions and new lines are recorded against
  // it.
  debug_source_file *current_file;
  debug_function_info *current_function;
  // The innermost open block. It is null outside a function, and names then go to the current
  // file.
  debug_block *current_block;
  // The newest batch of the current unit and the tail of its list, or null before the unit's first
  // line.
  debug_line_batch *current_lines;
  uint32_t mark;
  uint32_t class_id;
  uint32_t base_id;
  debug_line_batch *walk_lines;
  uint32_t walk_line_index;
  debug_class_id_entry *class_ids;
  debug_type_pair *compared_pairs;
  // The comparison steps the current walk has taken.
  uint64_t compare_steps;
  // During a walk: the class-id list hashed by kind and tag.
  struct debug_class_id_index *class_id_index;
};

// ---- types ----

struct debug_field {
  const char *name;
  debug_type *type;
  debug_visibility visibility;
  // Decides which of the fields below mean something: position and size for an ordinary member,
  // physname for a static one.
  bool is_static;
  uint32_t bitpos;   // non-static members
  uint32_t bitsize;  // non-static members; 0 for an ordinary member
  const char *physname;  // static members
};

struct debug_baseclass {
  debug_type *type;
  uint32_t bitpos;
  bool is_virtual;
  debug_visibility visibility;
};

struct debug_method_variant {
  const char *physname;
  debug_type *type;
  debug_visibility visibility;
  bool is_const;
  bool is_volatile;
  uint64_t voffset;  // debug_static_vtable_offset for a static method
  debug_type *context;
};

// Variants share one name. In the callbacks they come between class_start_method, which supplies
// that name, and class_end_method.
struct debug_method {
  const char *name;
  debug_method_variant **variants;
};

struct debug_class_info {
  debug_field **fields;
  uint32_t mark;
  uint32_t id;
  debug_baseclass **baseclasses;
  debug_method **methods;
  debug_type *vptrbase;
};

// Two parallel arrays. A null entry ends names, and values has no end mark of its own, so its
// length comes from names. The printer shows a null names array as an undefined enum.
struct debug_enum_info {
  const char **names;
  int64_t *values;
};

struct debug_function_type_info {
  debug_type *return_type;
  // Null and an empty list differ: the printer shows the first as unknown arguments and the second
  // as none.
  debug_type **arg_types;  // null when unknown
  bool varargs;
};

struct debug_range_info {
  debug_type *index_type;
  int64_t lower;
  int64_t upper;
};

// Both bounds are inclusive. Bounds 0 and 9 print as [10], 1 and 5 as [1:5], and 0 and -1 as an
// array of no stated size.
struct debug_array_info {
  debug_type *element_type;
  debug_type *range_type;
  int64_t lower;
  int64_t upper;
  bool stringp;
};

struct debug_set_info {
  debug_type *type;
  bool bitstringp;
};

struct debug_offset_info {
  debug_type *base_type;
  debug_type *target_type;
};

struct debug_method_type_info {
  debug_type *return_type;
  debug_type *domain_type;
  debug_type **arg_types;  // null when unknown
  bool varargs;
};

struct debug_named_info {
  debug_name *name;
  debug_type *type;
};

// Holds the address of a type pointer, not a type. What counts is the content of the slot when it
// is read, so the slot has to outlive this record's use.
struct debug_indirect_info {
  debug_type **slot;
  const char *name;
};

// kind decides which member of u may be read; several kinds share target.
struct debug_type {
  debug_type_kind kind;
  uint32_t size;
  uint32_t mark;
  debug_type *pointer;
  union {
    void *pointer;
    bool is_unsigned;
    debug_indirect_info *indirect;
    debug_class_info *kclass;
    debug_enum_info *kenum;
    debug_type *target;  // pointer, reference, const, volatile
    debug_function_type_info *function;
    debug_range_info *range;
    debug_array_info *array;
    debug_set_info *set;
    debug_offset_info *offset;
    debug_method_type_info *method;
    debug_named_info *named;
  } u;
};

struct debug_class_id_entry {
  debug_class_id_entry *next;
  debug_type *type;
  const char *tag;
};

struct debug_type_pair {
  debug_type_pair *next;
  debug_type *first;
  debug_type *second;
};

// ---- the model and its builder ----

void *debug_alloc(debug_model *model, size_t size);
void *debug_alloc_zeroed(debug_model *model, size_t size);
// A heap-independent copy of the text in the model's memory.
char *debug_copy_text(debug_model *model, const char *text, size_t length);
// The new model has no unit, so debug_set_filename has to come before other records are added.
debug_model *debug_model_create(vexa *descriptor);

// Starts a new unit on each call, even for a name used before, and leaves no function, block or
// line batch current.
bool debug_set_filename(debug_model *model, const char *name);
// Searches only the current unit; a file of the same name in another unit stays a separate record.
bool debug_start_source(debug_model *model, const char *name);
// Makes the function current: parameters, blocks and locals attach to it until debug_end_function.
bool debug_record_function(debug_model *model, const char *name, debug_type *return_type,
                           bool global, uint64_t address);
// Valid while a function is open, at whatever block depth; parameters keep the order of the calls.
bool debug_record_parameter(debug_model *model, const char *name, debug_type *type,
                            debug_parameter_kind kind, uint64_t value);
// Fails while an inner block is open and leaves the function current in that case.
bool debug_end_function(debug_model *model, uint64_t address);
// Needs an open function, because the new block becomes a child of the current one.
bool debug_start_block(debug_model *model, uint64_t address);
bool debug_end_block(debug_model *model, uint64_t address);
// Needs a unit but no open function; the line is recorded for the current file.
bool debug_record_line(debug_model *model, uint64_t line, uint64_t address);
bool debug_start_common_block(debug_model *model, const char *name);
bool debug_end_common_block(debug_model *model, const char *name);
// Like the other constants, this goes to the open block if there is one, else to the current file.
bool debug_record_int_constant(debug_model *model, const char *name, int64_t value);
bool debug_record_float_constant(debug_model *model, const char *name, double value);
bool debug_record_typed_constant(debug_model *model, const char *name, debug_type *type,
                                 int64_t value);
bool debug_record_label(debug_model *model, const char *name, debug_type *type, uint64_t address);
bool debug_record_variable(debug_model *model, const char *name, debug_type *type,
                           debug_variable_kind kind, uint64_t value);
// Appends an object to the current file's namespace (there must be one).
debug_name *debug_add_to_file_namespace(debug_model *model, const char *name,
                                        debug_object_kind kind, debug_linkage linkage);

// ---- type constructors, names and queries ----

debug_type *debug_make_indirect_type(debug_model *model, debug_type **slot, const char *name);
debug_type *debug_make_void_type(debug_model *model);
debug_type *debug_make_int_type(debug_model *model, unsigned size, bool is_unsigned);
debug_type *debug_make_float_type(debug_model *model, unsigned size);
debug_type *debug_make_bool_type(debug_model *model, unsigned size);
debug_type *debug_make_complex_type(debug_model *model, unsigned size);
debug_type *debug_make_struct_type(debug_model *model, bool structp, uint64_t size,
                                   debug_field **fields);
debug_type *debug_make_class_type(debug_model *model, bool structp, uint64_t size,
                                  debug_field **fields, debug_baseclass **baseclasses,
                                  debug_method **methods, debug_type *vptrbase, bool ownvptr);
debug_type *debug_make_enum_type(debug_model *model, const char **names, int64_t *values);
debug_type *debug_make_pointer_type(debug_model *model, debug_type *target);
debug_type *debug_make_function_type(debug_model *model, debug_type *return_type,
                                     debug_type **arg_types, bool varargs);
debug_type *debug_make_reference_type(debug_model *model, debug_type *target);
debug_type *debug_make_range_type(debug_model *model, debug_type *index_type, int64_t lower,
                                  int64_t upper);
debug_type *debug_make_array_type(debug_model *model, debug_type *element_type,
                                  debug_type *range_type, int64_t lower, int64_t upper,
                                  bool stringp);
debug_type *debug_make_set_type(debug_model *model, debug_type *type, bool bitstringp);
debug_type *debug_make_offset_type(debug_model *model, debug_type *base_type,
                                   debug_type *target_type);
debug_type *debug_make_method_type(debug_model *model, debug_type *return_type,
                                   debug_type *domain_type, debug_type **arg_types, bool varargs);
debug_type *debug_make_const_type(debug_model *model, debug_type *type);
debug_type *debug_make_volatile_type(debug_model *model, debug_type *type);
debug_type *debug_make_undefined_type(debug_model *model, const char *name, debug_type_kind kind);
debug_type *debug_tag_type(debug_model *model, const char *name, debug_type *type);
debug_type *debug_name_type(debug_model *model, const char *name, debug_type *type);
bool debug_record_type_size(debug_model *model, debug_type *type, unsigned size);

debug_field *debug_make_field(debug_model *model, const char *name, debug_type *type,
                              uint64_t bitpos, uint64_t bitsize, debug_visibility visibility);
debug_field *debug_make_static_member(debug_model *model, const char *name, debug_type *type,
                                      const char *physname, debug_visibility visibility);
debug_baseclass *debug_make_baseclass(debug_model *model, debug_type *type, uint64_t bitpos,
                                      bool is_virtual, debug_visibility visibility);
debug_method *debug_make_method(debug_model *model, const char *name,
                                debug_method_variant **variants);
debug_method_variant *debug_make_method_variant(debug_model *model, const char *physname,
                                                debug_type *type, debug_visibility visibility,
                                                bool is_const, bool is_volatile, uint64_t voffset,
                                                debug_type *context);
debug_method_variant *debug_make_static_method_variant(debug_model *model, const char *physname,
                                                       debug_type *type,
                                                       debug_visibility visibility, bool is_const,
                                                       bool is_volatile);

debug_type *debug_find_named_type(debug_model *model, const char *name);
debug_type *debug_find_tagged_type(debug_model *model, const char *name, debug_type_kind kind);

// The chain lists the types already followed, newest first.
struct debug_type_chain {
  const debug_type_chain *next;
  const debug_type *type;
};
debug_type *debug_get_real_type(debug_model *model, debug_type *type,
                                const debug_type_chain *chain);
debug_type_kind debug_get_type_kind(debug_model *model, debug_type *type);
const char *debug_get_type_name(debug_model *model, debug_type *type);
uint64_t debug_get_type_size(debug_model *model, debug_type *type);
debug_type *debug_get_return_type(debug_model *model, debug_type *type);
debug_type **debug_get_parameter_types(debug_model *model, debug_type *type, bool *varargs);
debug_type *debug_get_target_type(debug_model *model, debug_type *type);
debug_field **debug_get_fields(debug_model *model, debug_type *type);
debug_type *debug_get_field_type(debug_model *model, debug_field *field);
const char *debug_get_field_name(debug_model *model, debug_field *field);
uint64_t debug_get_field_bitpos(debug_model *model, debug_field *field);
uint64_t debug_get_field_bitsize(debug_model *model, debug_field *field);
debug_visibility debug_get_field_visibility(debug_model *model, debug_field *field);
const char *debug_get_field_physname(debug_model *model, debug_field *field);

// ---- class identifiers and comparison ----

void debug_set_class_id(debug_model *model, const char *tag, debug_type *type);
debug_class_id_index *debug_new_class_id_index();
void debug_free_class_id_index(debug_class_id_index *index);
bool debug_types_match(debug_model *model, debug_type *first, debug_type *second);
bool debug_class_types_match(debug_model *model, debug_type *first, debug_type *second);

// ---- the walk ----

struct debug_write_callbacks {
  // The first argument of each callback is the handle given to debug_walk_write. The printer's
  // type callbacks work in postfix order on a stack of texts, operands first: a pointer to an int
  // is int_type followed by pointer_type.
  bool (*start_compilation_unit)(void *, const char *);
  bool (*start_source)(void *, const char *);
  bool (*placeholder_type)(void *);
  bool (*void_type)(void *);
  bool (*int_type)(void *, unsigned size, bool is_unsigned);
  bool (*float_type)(void *, unsigned size);
  bool (*complex_type)(void *, unsigned size);
  bool (*bool_type)(void *, unsigned size);
  // A null names array means the enum's content is unknown; otherwise a null entry ends it.
  bool (*enum_type)(void *, const char *tag, const char **names, int64_t *values);
  bool (*pointer_type)(void *);
  // A negative argcount means the arguments are unknown. The printer expects the argument texts
  // above the return type, the last one on top.
  bool (*function_type)(void *, int argcount, bool varargs);
  bool (*reference_type)(void *);
  bool (*range_type)(void *, int64_t lower, int64_t upper);
  // The printer finds the range type on top of the stack and the element type below it.
  bool (*array_type)(void *, int64_t lower, int64_t upper, bool stringp);
  bool (*set_type)(void *, bool bitstringp);
  bool (*offset_type)(void *);
  // When domain is set, the domain's text is on top, above the arguments and the return type.
  bool (*method_type)(void *, bool domain, int argcount, bool varargs);
  bool (*const_type)(void *);
  bool (*volatile_type)(void *);
  // A null tag means an unnamed type; the printer then makes a name from id.
  bool (*start_struct_type)(void *, const char *tag, unsigned id, bool structp, unsigned size);
  bool (*struct_field)(void *, const char *name, uint64_t bitpos, uint64_t bitsize,
                       debug_visibility visibility);
  bool (*end_struct_type)(void *);
  // With vptr set and ownvptr clear, the printer pops one text first and names it as the place of
  // the vtable pointer.
  bool (*start_class_type)(void *, const char *tag, unsigned id, bool structp, unsigned size,
                           bool vptr, bool ownvptr);
  bool (*class_static_field)(void *, const char *name, const char *physname,
                             debug_visibility visibility);
  bool (*class_baseclass)(void *, uint64_t bitpos, bool is_virtual, debug_visibility visibility);
  bool (*class_start_method)(void *, const char *name);
  // With context set, the context's text lies between the variant's type and the class, and the
  // printer removes both.
  bool (*class_method_variant)(void *, const char *physname, debug_visibility visibility,
                               bool is_const, bool is_volatile, uint64_t voffset, bool context);
  bool (*class_static_method_variant)(void *, const char *physname, debug_visibility visibility,
                                      bool is_const, bool is_volatile);
  bool (*class_end_method)(void *);
  bool (*end_class_type)(void *);
  bool (*named_type_ref)(void *, const char *name);
  // The printer accepts only the kinds from DEBUG_KIND_STRUCT to DEBUG_KIND_ENUM and fails for
  // others.
  bool (*tagged_type_ref)(void *, const char *tag, unsigned id, debug_type_kind kind);
  bool (*define_typedef)(void *, const char *name);
  bool (*define_tag)(void *, const char *name);
  bool (*int_constant)(void *, const char *name, int64_t value);
  bool (*float_constant)(void *, const char *name, double value);
  bool (*constant_of_type)(void *, const char *name, int64_t value);
  bool (*variable)(void *, const char *name, debug_variable_kind kind, uint64_t value);
  // Parameters must follow directly: the printer leaves its list open until the first start_block.
  bool (*start_function)(void *, const char *name, bool global);
  bool (*function_parameter)(void *, const char *name, debug_parameter_kind kind, uint64_t value);
  bool (*start_block)(void *, uint64_t address);
  bool (*end_block)(void *, uint64_t address);
  bool (*end_function)(void *);
  bool (*line_number)(void *, const char *file, uint64_t line, uint64_t address);
};

// True when every callback answered true.
bool debug_walk_write(debug_model *model, const debug_write_callbacks *callbacks, void *handle);

// ---- reading and printing ----

// The file's stabs (or COFF debugging symbols) as a new model, or null when
// there are none or reading failed. Quiet suppresses the tool-base message
// for a file without debugging information.
debug_model *read_file_debug_model(vexa *descriptor, asymbol **symbols, long symbol_count,
                                   bool quiet);

typedef char *(*debug_demangler)(vexa *descriptor, const char *name, int options);

// C-like declarations, or with tags set a tags file with its header.
bool print_debug_model(FILE *stream, debug_model *model, vexa *descriptor, asymbol **symbols,
                       debug_demangler demangler, bool tags);
