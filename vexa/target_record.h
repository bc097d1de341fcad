// What a format needs to define its target vector as one constant record.
#pragma once

#include "vexa/memory.h"
#include "vexa/target.h"

// The load and store slots (1-18) follow from the vector's byte orders, so
// a record names only its orders and gets its slots here: those of the data
// byte order, then those of the header byte order; an unknown order reads
// and writes big-endian.
constexpr vexa_target_vector vexa_with_byte_order_slots(vexa_target_vector v) {
  bool data_little = v.byteorder == vexa_endian_little;
  bool header_little = v.header_byteorder == vexa_endian_little;
  v.data_get64 = data_little ? vexa_load_le64 : vexa_load_be64;
  v.data_get64_signed = data_little ? vexa_load_le64_signed : vexa_load_be64_signed;
  v.data_put64 = data_little ? vexa_store_le64 : vexa_store_be64;
  v.data_get32 = data_little ? vexa_load_le32 : vexa_load_be32;
  v.data_get32_signed = data_little ? vexa_load_le32_signed : vexa_load_be32_signed;
  v.data_put32 = data_little ? vexa_store_le32 : vexa_store_be32;
  v.data_get16 = data_little ? vexa_load_le16 : vexa_load_be16;
  v.data_get16_signed = data_little ? vexa_load_le16_signed : vexa_load_be16_signed;
  v.data_put16 = data_little ? vexa_store_le16 : vexa_store_be16;
  v.header_get64 = header_little ? vexa_load_le64 : vexa_load_be64;
  v.header_get64_signed = header_little ? vexa_load_le64_signed : vexa_load_be64_signed;
  v.header_put64 = header_little ? vexa_store_le64 : vexa_store_be64;
  v.header_get32 = header_little ? vexa_load_le32 : vexa_load_be32;
  v.header_get32_signed = header_little ? vexa_load_le32_signed : vexa_load_be32_signed;
  v.header_put32 = header_little ? vexa_store_le32 : vexa_store_be32;
  v.header_get16 = header_little ? vexa_load_le16 : vexa_load_be16;
  v.header_get16_signed = header_little ? vexa_load_le16_signed : vexa_load_be16_signed;
  v.header_put16 = header_little ? vexa_store_le16 : vexa_store_be16;
  return v;
}
