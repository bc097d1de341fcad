// The simple object formats: raw binary, Intel Hex, Motorola S-records
// (with and without a symbol block), Tektronix extended hex and Verilog
// memory images. Their target vectors, the writer settings the copier sets
// before writing, and each format's operations.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vexa/symbol.h"
#include "vexa/target.h"
#include "vexa/types.h"

// The vectors of this folder. The names the target list uses (`binary_vec`,
// `ihex_vec`, `srec_vec`, `symbolsrec_vec`, `tekhex_vec`, `verilog_vec`) are
// weak aliases of these records, so they take effect once the list no longer
// defines its own placeholder records under those names.
extern const vexa_target_vector raw_binary_format_vec;
extern const vexa_target_vector ihex_format_vec;
extern const vexa_target_vector srec_format_vec;
extern const vexa_target_vector symbolsrec_format_vec;
extern const vexa_target_vector tekhex_format_vec;
extern const vexa_target_vector verilog_format_vec;

// ---- process-wide writer settings (the copier sets them before writing) ----

// Data bytes per S-record, default 16; the writer stores the clamped value back.
extern unsigned srec_record_length;
// Every S-record data record with a 32-bit address, default off.
extern bool srec_force_s3;
// Bytes per Verilog data word, default 1 (the copier allows 1, 2, 4, 8, 16).
extern unsigned verilog_data_width;
// Byte order of Verilog data words; vexa_endian_unknown means the output
// vector's data byte order.
extern vexa_endian verilog_data_byte_order;

// ---- raw binary ----

// Never matches a defaulted target; makes one ".data" section over the file.
vexa_cleanup raw_binary_recognise(vexa *abfd);
bool raw_binary_new_object(vexa *abfd);
bool raw_binary_read_section(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                             vexa_size_type count);
long _vexa_raw_binary_symtab_bound(vexa *abfd);
// Three pool symbols (start, end, size) and a NULL; -1 when they cannot be made.
long raw_binary_symbols(vexa *abfd, asymbol **array);
// Lays the file out by LMA on the first call, then writes the bytes in place.
bool raw_binary_write_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                               vexa_size_type count);

// ---- Intel Hex ----

vexa_cleanup ihex_recognise(vexa *abfd);
bool ihex_new_object(vexa *abfd);
// Reads the whole file into sections; false with the error set (and a message
// naming the line for malformed records).
bool ihex_parse(vexa *abfd);
// Decodes the section once into pool memory, then copies from it.
bool ihex_read_section(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                       vexa_size_type count);
bool ihex_store_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                         vexa_size_type count);
bool ihex_write(vexa *abfd);
bool ihex_write_record(vexa *abfd, unsigned count, unsigned address, unsigned type,
                       const vexa_byte *data);
bool ihex_set_arch(vexa *abfd, vexa_arch_kind arch, unsigned long mach);

// ---- Motorola S-records ----

vexa_cleanup srec_recognise(vexa *abfd);
vexa_cleanup symbolsrec_recognise(vexa *abfd);
bool srec_new_object(vexa *abfd);
bool srec_parse(vexa *abfd);
bool srec_read_section(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                       vexa_size_type count);
bool srec_store_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                         vexa_size_type count);
bool srec_write(vexa *abfd);
bool symbolsrec_write(vexa *abfd);
bool srec_write_common(vexa *abfd, bool with_symbols);
bool srec_write_record(vexa *abfd, unsigned type, vexa_vma address, const vexa_byte *data,
                       const vexa_byte *end);
long _vexa_srec_symtab_bound(vexa *abfd);
long srec_symbols(vexa *abfd, asymbol **array);
void srec_describe_symbol(vexa *abfd, FILE *stream, asymbol *symbol, vexa_print_symbol_type kind);
bool srec_set_arch(vexa *abfd, vexa_arch_kind arch, unsigned long mach);

// ---- Tektronix extended hex ----

// Character values of the extended Tekhex standard, built by tekhex_init.
extern unsigned char tekhex_char_value[256];
void tekhex_init();
vexa_cleanup tekhex_recognise(vexa *abfd);
bool tekhex_new_object(vexa *abfd);
bool tekhex_scan(vexa *abfd);
bool tekhex_record(vexa *abfd, int type, const char *body, const char *end);
bool tekhex_read_section(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                         vexa_size_type count);
bool tekhex_store_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                           vexa_size_type count);
bool tekhex_write(vexa *abfd);
long _vexa_tekhex_symtab_bound(vexa *abfd);
long tekhex_symbols(vexa *abfd, asymbol **array);
asymbol *tekhex_new_symbol(vexa *abfd);
void tekhex_describe_symbol(vexa *abfd, FILE *stream, asymbol *symbol, vexa_print_symbol_type kind);
bool _vexa_tekhex_set_arch(vexa *abfd, vexa_arch_kind arch, unsigned long mach);

// ---- Verilog memory images (write only) ----

bool verilog_new_object(vexa *abfd);
bool verilog_store_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                            vexa_size_type count);
bool verilog_write(vexa *abfd);
bool verilog_set_arch(vexa *abfd, vexa_arch_kind arch, unsigned long mach);
