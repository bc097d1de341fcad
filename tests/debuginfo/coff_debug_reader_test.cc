// The COFF debugging reader on hand-made images: hostile nesting of
// structure members.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "debuginfo/debug_model.h"
#include "tests/common/byte_builder.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/formats/pe_test_image.h"
#include "vexa/vexa.h"

namespace {

// A structure tag whose members are each a further structure tag, whose
// members are read in turn: 20000 deep, every end index beyond the table.
pe_test::image nested_structures(unsigned depth)
{
  pe_test::image pe;
  pe.sections.push_back({".text", 0x10, 0x1000, std::vector<uint8_t>(16, 0x13), 0x60000020});
  pe.symbols.push_back(pe_test::symbol(".file", 0, -2, 0, 103, 1));
  pe.symbols.push_back(pe_test::raw_aux("deep.c"));
  ByteBuilder tag_aux;
  tag_aux.u32(0).u16(0).u16(4).u32(0).u32(0xffffff).u16(0);
  pe.symbols.push_back(pe_test::symbol("s", 0, -2, 8, 10, 1));
  pe.symbols.push_back(tag_aux.data);
  for (unsigned i = 0; i < depth; ++i) {
    pe.symbols.push_back(pe_test::symbol("m", 0, -2, 8, 10, 1));
    pe.symbols.push_back(tag_aux.data);
  }
  return pe;
}

TEST(CoffDebugReader, DeeplyNestedMembersAreReadWithoutUnboundedRecursion)
{
  vexa_initialise_library();
  ScratchDir scratch;
  const std::vector<uint8_t> bytes = nested_structures(20000).bytes();
  vexa *abfd = vexa_open_for_read(scratch.write("deep.exe", std::string(bytes.begin(), bytes.end())).c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr));
  std::vector<asymbol *> symbols(abfd->target->symtab_bound(abfd) / sizeof(asymbol *));
  long count = abfd->target->read_symtab(abfd, symbols.data());
  ASSERT_EQ(count, 20002);
  // Read on a thread of a small stack, which 20000 nested calls would
  // overrun; not printed: the printer's own cost grows with the members of
  // one structure.
  struct reading {
    vexa *abfd;
    std::vector<asymbol *> *symbols;
    long count;
    debug_model *model;
  } job{abfd, &symbols, count, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes,
                           [](void *data) -> void * {
                             auto *job = static_cast<reading *>(data);
                             job->model = read_file_debug_model(job->abfd, job->symbols->data(), job->count, true);
                             return nullptr;
                           },
                           &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_NE(job.model, nullptr);
  vexa_close_file(abfd);
}

}  // namespace
