// strings: prints the runs of printable characters of files, or of the
// loaded data sections of object files.
#include "tools/strings.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/alloc.h"
#include "support/options.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

strings_settings strings_config;

namespace {

constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";
constexpr const char *standard_input_name = "{standard input}";

const option long_options[] = {
    {"all", no_argument, nullptr, 'a'},
    {"bytes", required_argument, nullptr, 'n'},
    {"data", no_argument, nullptr, 'd'},
    {"encoding", required_argument, nullptr, 'e'},
    {"help", no_argument, nullptr, 'h'},
    {"include-all-whitespace", no_argument, nullptr, 'w'},
    {"output-separator", required_argument, nullptr, 's'},
    {"print-file-name", no_argument, nullptr, 'f'},
    {"radix", required_argument, nullptr, 't'},
    {"target", required_argument, nullptr, 'T'},
    {"unicode", required_argument, nullptr, 'U'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, no_argument, nullptr, 0},
};

constexpr const char *short_options = "adfhHn:wot:e:T:s:U:Vv0123456789";

FILE *output_stream() { return strings_config.output ? strings_config.output : stdout; }

[[noreturn]] void strings_usage(FILE *stream, int status)
{
  fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", tool_program_name);
  fputs(" Display printable strings in [file(s)] (stdin by default)\n", stream);
  fputs(" The options are:\n", stream);
  fputs("  -a - --all                Scan the entire file, not just the data section [default]\n"
        "  -d --data                 Only scan the data sections in the file\n",
        stream);
  fputs("  -f --print-file-name      Print the name of the file before each string\n"
        "  -n <number>               Locate & print any sequence of at least <number>\n"
        "    --bytes=<number>         displayable characters.  (The default is 4).\n"
        "  -t --radix={o,d,x}        Print the location of the string in base 8, 10 or 16\n"
        "  -w --include-all-whitespace Include all whitespace as valid string characters\n"
        "  -o                        An alias for --radix=o\n"
        "  -T --target=<VEXANAME>     Specify the binary file format\n"
        "  -e --encoding={s,S,b,l,B,L} Select character size and endianness:\n"
        "                            s = 7-bit, S = 8-bit, {b,l} = 16-bit, {B,L} = 32-bit\n"
        "  --unicode={default|locale|invalid|hex|escape|highlight}\n"
        "  -U {d|l|i|x|e|h}          Specify how to treat UTF-8 encoded unicode characters\n"
        "  -s --output-separator=<string> String used to separate strings in output.\n"
        "  @<file>                   Read options from <file>\n"
        "  -h --help                 Display this information\n"
        "  -v -V --version           Print the program's version number\n",
        stream);
  print_supported_targets(tool_program_name, stream);
  if (status == 0)
    fprintf(stream, "Report bugs to %s\n", bug_report_address);
  exit(status);
}

// Reads up to `length` bytes of the stream into `buffer`; 0 at the end or
// on a read error, which ends the scan as the end does.
size_t read_block(FILE *stream, vexa_byte *buffer, size_t length) { return fread(buffer, 1, length, stream); }

constexpr size_t stream_block_size = 64 * 1024;

// Bytes from a buffer or a stream, with a little room to read bytes again.
class byte_source {
public:
  byte_source(const vexa_byte *buffer, uint64_t length) : buffer_(buffer), length_(length) {}
  explicit byte_source(FILE *stream) : stream_(stream), block_(new vexa_byte[stream_block_size]) {}

  // The next byte, or -1 at the end.
  int get()
  {
    if (pushed_count_ > 0) {
      ++position_;
      return pushed_[--pushed_count_];
    }
    if (offset_ == length_ && (stream_ == nullptr || !refill()))
      return -1;
    ++position_;
    return buffer_[offset_++];
  }

  // Bytes given back come out again last-in first-out.
  void unget(int byte)
  {
    if (pushed_count_ < int(sizeof pushed_ / sizeof pushed_[0])) {
      pushed_[pushed_count_++] = byte;
      --position_;
    }
  }

  uint64_t position() const { return position_; }

private:
  bool refill()
  {
    length_ = read_block(stream_, block_.get(), stream_block_size);
    buffer_ = block_.get();
    offset_ = 0;
    return length_ != 0;
  }

  const vexa_byte *buffer_ = nullptr;
  uint64_t length_ = 0;
  uint64_t offset_ = 0;
  FILE *stream_ = nullptr;
  std::unique_ptr<vexa_byte[]> block_;
  int pushed_[8] = {};
  int pushed_count_ = 0;
  uint64_t position_ = 0;
};

int encoding_width(char encoding)
{
  switch (encoding) {
  case 'b': case 'l': return 2;
  case 'B': case 'L': return 4;
  default: return 1;
  }
}

bool is_extra_whitespace(unsigned long c) { return c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_string_character(unsigned long c)
{
  if (c > 255)
    return false;
  if (c == '\t' || (c >= ' ' && c <= '~'))
    return true;
  if (c >= 128 && strings_config.encoding == 'S')
    return true;
  return strings_config.all_whitespace && is_extra_whitespace(c);
}

// Reads one character of the encoding into *value; false at the end.
// The bytes read stay in `bytes` so that a miss can give them back.
bool read_character(byte_source &source, int width, bool little_endian, int *bytes,
                    unsigned long *value)
{
  for (int i = 0; i < width; ++i) {
    bytes[i] = source.get();
    if (bytes[i] < 0)
      return false;
  }
  unsigned long combined = 0;
  for (int i = 0; i < width; ++i) {
    int index = little_endian ? width - 1 - i : i;
    combined = (combined << 8) | unsigned(bytes[index]);
  }
  *value = combined;
  return true;
}

// A character that is not a string character: the scan resumes one byte
// after its first byte.
void give_back_tail(byte_source &source, int width, const int *bytes)
{
  for (int i = width - 1; i >= 1; --i)
    source.unget(bytes[i]);
}

void print_string_prefix(const char *file_name, uint64_t offset)
{
  FILE *out = output_stream();
  if (strings_config.print_file_name)
    fprintf(out, "%s: ", file_name);
  switch (strings_config.offset_radix) {
  case 8: fprintf(out, "%7lo ", (unsigned long)offset); break;
  case 10: fprintf(out, "%7ld ", (long)offset); break;
  case 16: fprintf(out, "%7lx ", (unsigned long)offset); break;
  default: break;
  }
}

void print_separator()
{
  FILE *out = output_stream();
  if (strings_config.output_separator)
    fputs(strings_config.output_separator, out);
  else
    putc('\n', out);
}

void scan_encoded(const char *file_name, byte_source &source, uint64_t start_offset)
{
  FILE *out = output_stream();
  int width = encoding_width(strings_config.encoding);
  bool little_endian = strings_config.encoding == 'l' || strings_config.encoding == 'L';
  // Grows with the run, so a huge minimum costs nothing until a run is that long.
  std::string collected;
  int bytes[4];
  unsigned long c;
  for (;;) {
    uint64_t string_start = source.position();
    collected.clear();
    bool miss = false;
    while (collected.size() < strings_config.minimum_length) {
      if (!read_character(source, width, little_endian, bytes, &c))
        return;
      if (!is_string_character(c)) {
        give_back_tail(source, width, bytes);
        miss = true;
        break;
      }
      collected.push_back(char(c & 0xff));
    }
    if (miss)
      continue;

    print_string_prefix(file_name, start_offset + string_start);
    fwrite(collected.data(), 1, collected.size(), out);
    for (;;) {
      if (!read_character(source, width, little_endian, bytes, &c))
        break;
      if (!is_string_character(c)) {
        give_back_tail(source, width, bytes);
        break;
      }
      putc(int(c & 0xff), out);
    }
    print_separator();
  }
}

// The single-byte encodings, scanned a block at a time: a string is a run
// of string characters at least the minimum long, printed with its
// offset, the run and the separator, as the character-wise scan above
// prints it. A run is kept back while it is shorter than the minimum,
// across blocks when it crosses one.
class single_byte_scanner {
public:
  single_byte_scanner(const char *file_name, uint64_t start_offset)
      : file_name_(file_name), start_offset_(start_offset), out_(output_stream())
  {
    for (unsigned c = 0; c < 256; ++c)
      wanted_[c] = is_string_character(c);
  }

  // The next `length` bytes of the input, which begin at `offset`: taken
  // 64 at a time as a mask of their string characters, whose runs are
  // found by counting bits, not by a test and a branch a byte.
  void feed(const vexa_byte *p, size_t length, uint64_t offset)
  {
    for (size_t base = 0; base < length; base += 64) {
      unsigned count = length - base < 64 ? unsigned(length - base) : 64;
      const vexa_byte *chunk = p + base;
      uint64_t mask = count == 64 ? whole_chunk_mask(chunk) : 0;
      if (count < 64)
        for (unsigned j = 0; j < count; ++j)
          mask |= uint64_t(wanted_[chunk[j]]) << j;
      uint64_t starts = worth_starting(mask, count);
      unsigned at = 0;
      while (at < count) {
        if (run_length_ == 0) {
          uint64_t ahead = starts >> at;
          if (ahead == 0)
            break;
          at += unsigned(__builtin_ctzll(ahead));
          if (at >= count)
            break;
          run_start_ = offset + base + at;
        }
        // Bits past `count` are clear, so a run stops at the chunk's end.
        uint64_t misses = ~mask >> at;
        unsigned run = misses != 0 ? unsigned(__builtin_ctzll(misses)) : 64 - at;
        if (run > count - at)
          run = count - at;
        bool ends = at + run < count;
        take(chunk + at, run, ends);
        at += run + (ends ? 1 : 0);
      }
    }
  }

  // The end of the input: a string that runs to it ends there.
  void finish()
  {
    end_run();
    flush();
  }

private:
#if defined(__SSE2__)
  // Bit j set when byte j of the 64 is a string character, sixteen bytes
  // compared at a time.
  uint64_t whole_chunk_mask(const vexa_byte *chunk) const
  {
    // Unsigned c within [low, low + span) as one signed comparison.
    auto within = [](__m128i c, int low, int span) {
      __m128i flip = _mm_set1_epi8(char(0x80));
      __m128i shifted = _mm_xor_si128(_mm_sub_epi8(c, _mm_set1_epi8(char(low))), flip);
      return _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(span ^ 0x80)));
    };
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chunk + 16 * part));
      __m128i hit = _mm_or_si128(within(c, ' ', '~' - ' ' + 1), _mm_cmpeq_epi8(c, _mm_set1_epi8('\t')));
      if (eight_bit_)
        hit = _mm_or_si128(hit, _mm_cmplt_epi8(c, _mm_setzero_si128()));
      if (all_whitespace_)
        hit = _mm_or_si128(hit, within(c, '\n', 4));
      mask |= uint64_t(unsigned(_mm_movemask_epi8(hit))) << (16 * part);
    }
    return mask;
  }
#else
  uint64_t whole_chunk_mask(const vexa_byte *chunk) const
  {
    uint64_t mask = 0;
    for (unsigned j = 0; j < 64; ++j)
      mask |= uint64_t(wanted_[chunk[j]]) << j;
    return mask;
  }
#endif

  // Bit i set when the bytes from i on are string characters for at least
  // the minimum length, or up to the chunk's end (the run may go on in the
  // next one). A run that starts at no such bit is shorter than the minimum
  // and ends in the chunk: it prints nothing, and binary data is mostly such
  // runs, so they are passed over without a step each.
  uint64_t worth_starting(uint64_t mask, unsigned count) const
  {
    // Past the end counts as string characters.
    uint64_t starts = count < 64 ? mask | (~uint64_t(0) << count) : mask;
    uint64_t have = 1;
    while (have < window_) {
      unsigned step = unsigned(have < window_ - have ? have : window_ - have);
      starts &= (starts >> step) | (~uint64_t(0) << (64 - step));
      have += step;
    }
    return starts;
  }

  // `count` more characters of the run; `ends` when a byte that is not one
  // follows them.
  void take(const vexa_byte *p, size_t count, bool ends)
  {
    if (!printing_ && held_.empty() && ends && run_length_ + count < strings_config.minimum_length) {
      // A short run seen whole: nothing to keep.
      run_length_ = 0;
      return;
    }
    run_length_ += count;
    if (printing_) {
      put(p, count);
    } else if (run_length_ < strings_config.minimum_length) {
      held_.append(reinterpret_cast<const char *>(p), count);
    } else {
      put_prefix();
      put(held_.data(), held_.size());
      put(p, count);
      held_.clear();
      printing_ = true;
    }
    if (ends)
      end_run();
  }

  // The output collects here and goes out in large writes, not a call to
  // the stream for every piece of every string.
  void put(const void *p, size_t count)
  {
    pending_.append(static_cast<const char *>(p), count);
    if (pending_.size() >= pending_limit)
      flush();
  }

  void flush()
  {
    fwrite(pending_.data(), 1, pending_.size(), out_);
    pending_.clear();
  }

  // What print_string_prefix prints, into the collected output.
  void put_prefix()
  {
    if (strings_config.print_file_name) {
      put(file_name_, strlen(file_name_));
      put(": ", 2);
    }
    uint64_t offset = start_offset_ + run_start_;
    char text[32];
    int length = 0;
    switch (strings_config.offset_radix) {
    case 8: length = snprintf(text, sizeof text, "%7lo ", (unsigned long)offset); break;
    case 10: length = snprintf(text, sizeof text, "%7ld ", (long)offset); break;
    case 16: length = snprintf(text, sizeof text, "%7lx ", (unsigned long)offset); break;
    default: break;
    }
    put(text, size_t(length));
  }

  void end_run()
  {
    if (printing_) {
      if (separator_)
        put(separator_, strlen(separator_));
      else
        put("\n", 1);
    }
    printing_ = false;
    run_length_ = 0;
    held_.clear();
  }

  const char *file_name_;
  uint64_t start_offset_;
  FILE *out_;
  bool wanted_[256];
  bool eight_bit_ = strings_config.encoding == 'S';
  bool all_whitespace_ = strings_config.all_whitespace;
  // The minimum as far as one chunk can tell it.
  uint64_t window_ = strings_config.minimum_length < 64 ? strings_config.minimum_length : 64;
  uint64_t run_start_ = 0;
  uint64_t run_length_ = 0;
  bool printing_ = false;
  std::string held_;
  const char *separator_ = strings_config.output_separator;
  static constexpr size_t pending_limit = 64 * 1024;
  std::string pending_;
};

bool single_byte_encoding() { return encoding_width(strings_config.encoding) == 1; }

void scan_single_byte_stream(const char *file_name, FILE *stream, uint64_t start_offset)
{
  single_byte_scanner scanner(file_name, start_offset);
  std::unique_ptr<vexa_byte[]> block(new vexa_byte[stream_block_size]);
  uint64_t offset = 0;
  while (size_t got = read_block(stream, block.get(), stream_block_size)) {
    scanner.feed(block.get(), got, offset);
    offset += got;
  }
  scanner.finish();
}

void scan_single_byte_buffer(const char *file_name, uint64_t start_offset, uint64_t byte_count,
                             const vexa_byte *buffer)
{
  single_byte_scanner scanner(file_name, start_offset);
  scanner.feed(buffer, size_t(byte_count), 0);
  scanner.finish();
}

// Bytes that continue a UTF-8 sequence after a lead byte of 0xC0 or above.
int continuation_count(int lead) { return (lead & 0x20) ? ((lead & 0x10) ? 3 : 2) : 1; }

bool is_continuation(int byte) { return byte >= 0x80 && byte <= 0xbf; }

// Reads one string character of a UTF-8 mode into `sequence` (an ASCII byte
// or a whole sequence); its length, 0 for a byte that ends the string and
// -1 at the end of the input.
int read_unicode_character(byte_source &source, vexa_byte *sequence)
{
  int byte = source.get();
  if (byte < 0)
    return -1;
  if (byte < 127) {
    if (byte == '\t' || byte >= ' ' || (strings_config.all_whitespace && is_extra_whitespace(byte))) {
      sequence[0] = vexa_byte(byte);
      return 1;
    }
    return 0;
  }
  if (byte < 0xc0 || strings_config.unicode == unicode_invalid)
    return 0;
  sequence[0] = vexa_byte(byte);
  int needed = continuation_count(byte);
  for (int i = 1; i <= needed; ++i) {
    int next = source.get();
    if (next < 0 || !is_continuation(next)) {
      // An incomplete sequence: what was read after the lead byte is scanned again.
      if (next >= 0)
        source.unget(next);
      for (int j = i - 1; j >= 1; --j)
        source.unget(sequence[j]);
      return 0;
    }
    sequence[i] = vexa_byte(next);
  }
  return needed + 1;
}

void print_unicode_character(const vexa_byte *sequence, int length)
{
  if (length == 1)
    putc(sequence[0], output_stream());
  else
    print_utf8_sequence(sequence);
}

void scan_unicode(const char *file_name, byte_source &source, uint64_t start_offset)
{
  std::string collected;
  vexa_byte sequence[4];
  for (;;) {
    uint64_t string_start = source.position();
    collected.clear();
    uint64_t characters = 0;
    bool miss = false;
    while (characters < strings_config.minimum_length) {
      int length = read_unicode_character(source, sequence);
      if (length < 0)
        return;
      if (length == 0) {
        miss = true;
        break;
      }
      collected.append(reinterpret_cast<const char *>(sequence), size_t(length));
      ++characters;
    }
    if (miss)
      continue;

    print_string_prefix(file_name, start_offset + string_start);
    const vexa_byte *p = reinterpret_cast<const vexa_byte *>(collected.data());
    const vexa_byte *end = p + collected.size();
    while (p < end) {
      if (*p < 0x80) {
        putc(*p++, output_stream());
      } else {
        p += print_utf8_sequence(p);
      }
    }
    for (;;) {
      int length = read_unicode_character(source, sequence);
      if (length <= 0)
        break;
      print_unicode_character(sequence, length);
    }
    print_separator();
  }
}

bool print_in_unicode_mode() { return strings_config.unicode != unicode_default; }

// Where the digit options' word is: the last one seen.
struct digit_option_tracker {
  const char *cluster = nullptr;  // the word whose short options are being read
  size_t next = 0;                // index in it of the next option character
  const char *digit_word = nullptr;
};

bool is_option_word(const char *word) { return word[0] == '-' && word[1] != '\0'; }

bool takes_argument(int c)
{
  const char *entry = c > 0 && c < 256 ? strchr(short_options, c) : nullptr;
  return entry && entry[1] == ':';
}

// Works out which argument word held the short option the parser just
// returned: the parser permutes arguments and hides its cluster position,
// so this follows it from outside. `before` is optind before the call.
void track_option_word(digit_option_tracker &tracker, int c, int before, int argc, char **argv)
{
  const char *word = nullptr;
  bool ended;
  if (tracker.cluster) {
    word = tracker.cluster;
    ++tracker.next;
    ended = word[tracker.next] == '\0' || takes_argument(c);
  } else if (optind == before && optind < argc) {
    // Still on the same word: the option was not its last character.
    word = argv[optind];
    tracker.next = 2;
    ended = false;
  } else if (optind > 0 && optind - 1 < argc && argv[optind - 1][0] == '-' &&
             argv[optind - 1][1] == c && argv[optind - 1][2] == '\0') {
    word = argv[optind - 1];
    ended = true;
  } else if (!takes_argument(c) && optind < argc && optind > before && is_option_word(argv[optind]) &&
             argv[optind][1] == c && argv[optind][1] != '-' && !is_option_word(argv[optind - 1])) {
    // A new word after skipped non-options, not yet finished.
    word = argv[optind];
    tracker.next = 2;
    ended = false;
  } else {
    // A long option or an option with its argument: no cluster follows.
    ended = true;
  }
  tracker.cluster = ended ? nullptr : word;
  if (c >= '0' && c <= '9' && word)
    tracker.digit_word = word;
}

// True when the file was handled through its data sections.
bool print_object_data_sections(const char *path)
{
  vexa *abfd = vexa_open_for_read(path, strings_config.target);
  if (!abfd)
    return false;
  bool scanned = false;
  if (vexa_recognise_format(abfd, vexa_format_object, nullptr)) {
    for (asection *section = abfd->sections; section; section = section->next) {
      constexpr flagword wanted = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
      if ((section->flags & wanted) != wanted || section->size == 0)
        continue;
      vexa_byte *contents = nullptr;
      if (!vexa_malloc_and_get_section(abfd, section, &contents)) {
        nonfatal_message("%s: Reading section %s failed: %s", path, section->name,
                         vexa_error_text(vexa_current_error()));
        continue;
      }
      print_strings(path, nullptr, uint64_t(section->filepos), section->size, contents);
      free(contents);
      scanned = true;
    }
  }
  if (!vexa_close_file(abfd)) {
    report_library_error(path);
    return false;
  }
  return scanned;
}

void report_stream_error(const char *path)
{
  int error = errno;
  fflush(stdout);
  fprintf(stderr, "%s: %s: %s\n", tool_program_name, path, strerror(error));
}

// False when the file failed.
bool strings_file(const char *path)
{
  struct stat status;
  if (stat(path, &status) < 0) {
    if (errno == ENOENT)
      nonfatal_message("'%s': No such file", path);
    else
      nonfatal_message("Warning: could not locate '%s'.  reason: %s", path, error_text(errno));
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    nonfatal_message("Warning: '%s' is a directory", path);
    return false;
  }
  if (strings_config.data_sections_only && print_object_data_sections(path))
    return true;

  FILE *stream = fopen(path, "r");
  if (!stream) {
    report_stream_error(path);
    return false;
  }
  print_strings(path, stream, 0, 0, nullptr);
  if (fclose(stream) != 0) {
    report_stream_error(path);
    return false;
  }
  return true;
}

strings_unicode_mode parse_unicode_mode(const char *text)
{
  struct mode_name {
    const char *long_name;
    const char *short_name;
    strings_unicode_mode mode;
  };
  static const mode_name names[] = {
      {"default", "d", unicode_default}, {"locale", "l", unicode_locale},
      {"escape", "e", unicode_escape},   {"invalid", "i", unicode_invalid},
      {"hex", "x", unicode_hex},         {"highlight", "h", unicode_highlight},
  };
  for (const mode_name &name : names)
    if (strcmp(text, name.long_name) == 0 || strcmp(text, name.short_name) == 0)
      return name.mode;
  fatal_message("invalid argument to -U/--unicode: %s", text);
}

} // namespace

uint64_t parse_minimum_length(const char *text)
{
  char *end;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 0);
  if (*end != '\0')
    fatal_message("invalid integer argument %s", text);
  if (errno == ERANGE || value > 4294967295ull)
    fatal_message("minimum string length is too big: %s", text);
  if (value == 4294967295ull)
    fatal_message("minimum string length %s is too big", text);
  if (value == 0)
    fatal_message("minimum string length is too small: %s", text);
  return value;
}

int print_utf8_sequence(const vexa_byte *sequence)
{
  FILE *out = output_stream();
  static const int lengths[4] = {2, 2, 3, 4};
  int length = lengths[(sequence[0] >> 4) & 3];
  unsigned long code_point;
  switch (length) {
  case 2: code_point = ((sequence[0] & 0x1fUL) << 6) | (sequence[1] & 0x3fUL); break;
  case 3:
    code_point = ((sequence[0] & 0x0fUL) << 12) | ((sequence[1] & 0x3fUL) << 6) | (sequence[2] & 0x3fUL);
    break;
  default:
    code_point = ((sequence[0] & 0x07UL) << 18) | ((sequence[1] & 0x3fUL) << 12) |
                 ((sequence[2] & 0x3fUL) << 6) | (sequence[3] & 0x3fUL);
    break;
  }
  auto print_escape = [&] {
    if (length == 4)
      fprintf(out, "\\u%02lx%02lx%02lx", (code_point >> 16) & 0xff, (code_point >> 8) & 0xff,
              code_point & 0xff);
    else
      fprintf(out, "\\u%02lx%02lx", (code_point >> 8) & 0xff, code_point & 0xff);
  };
  switch (strings_config.unicode) {
  case unicode_locale: fwrite(sequence, 1, size_t(length), out); break;
  case unicode_hex:
    fputs("<0x", out);
    for (int i = 0; i < length; ++i)
      fprintf(out, "%02x", sequence[i]);
    putc('>', out);
    break;
  case unicode_highlight:
    if (isatty(fileno(out))) {
      fputs("\033[31;47m", out);
      print_escape();
      fputs("\033[0m", out);
    } else {
      print_escape();
    }
    break;
  default: print_escape(); break;
  }
  return length;
}

void print_unicode_buffer(const char *file_name, uint64_t start_offset, uint64_t byte_count,
                          const vexa_byte *buffer)
{
  byte_source source(buffer, byte_count);
  scan_unicode(file_name, source, start_offset);
}

void print_unicode_stream(const char *file_name, FILE *stream)
{
  byte_source source(stream);
  scan_unicode(file_name, source, 0);
}

void print_strings(const char *file_name, FILE *stream, uint64_t start_offset,
                   uint64_t byte_count, const vexa_byte *buffer)
{
  if (print_in_unicode_mode()) {
    if (stream)
      print_unicode_stream(file_name, stream);
    else
      print_unicode_buffer(file_name, start_offset, byte_count, buffer);
    return;
  }
  if (single_byte_encoding()) {
    if (stream)
      scan_single_byte_stream(file_name, stream, start_offset);
    else
      scan_single_byte_buffer(file_name, start_offset, byte_count, buffer);
    return;
  }
  if (stream) {
    byte_source source(stream);
    scan_encoded(file_name, source, start_offset);
  } else {
    byte_source source(buffer, byte_count);
    scan_encoded(file_name, source, start_offset);
  }
}

int strings_main(int argc, char **argv)
{
  tool_start_up_without_library(&argc, &argv, tool_locale::all);

  digit_option_tracker tracker;
  for (;;) {
    int before = optind;
    int c = getopt_long(argc, argv, short_options, long_options, nullptr);
    if (c == -1)
      break;
    track_option_word(tracker, c, before, argc, argv);
    switch (c) {
    case 'a': strings_config.data_sections_only = false; break;
    case 'd': strings_config.data_sections_only = true; break;
    case 'f': strings_config.print_file_name = true; break;
    case 'H': case 'h': strings_usage(stdout, 0);
    case 'n': strings_config.minimum_length = parse_minimum_length(optarg); break;
    case 'w': strings_config.all_whitespace = true; break;
    case 'T': strings_config.target = optarg; break;
    case 'e':
      if (optarg[0] != '\0' && optarg[1] != '\0')
        strings_usage(stderr, 1);
      strings_config.encoding = optarg[0];
      break;
    case 'o': strings_config.offset_radix = 8; break;
    case 't':
      if (optarg[0] == '\0' || optarg[1] != '\0')
        strings_usage(stderr, 1);
      switch (optarg[0]) {
      case 'o': strings_config.offset_radix = 8; break;
      case 'd': strings_config.offset_radix = 10; break;
      case 'x': strings_config.offset_radix = 16; break;
      default: strings_usage(stderr, 1);
      }
      break;
    case 's': strings_config.output_separator = optarg; break;
    case 'U': strings_config.unicode = parse_unicode_mode(optarg); break;
    case 'V': case 'v': print_program_version("strings");
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      break;
    default: strings_usage(stderr, 1);
    }
  }

  if (tracker.digit_word)
    strings_config.minimum_length = parse_minimum_length(tracker.digit_word + 1);
  if (!strchr("sSbBlL", strings_config.encoding) || strings_config.encoding == '\0')
    strings_usage(stderr, 1);
  if (strings_config.unicode != unicode_default)
    strings_config.encoding = 'S';

  tool_start_library();

  if (optind >= argc) {
    print_strings(standard_input_name, stdin, 0, 0, nullptr);
    return 0;
  }
  int status = 0;
  bool file_handled = false;
  for (int i = optind; i < argc; ++i) {
    if (strcmp(argv[i], "-") == 0) {
      strings_config.data_sections_only = false;
      if (i == argc - 1 && !file_handled)
        strings_usage(stderr, 1);
      continue;
    }
    file_handled = true;
    if (!strings_file(argv[i]))
      status = 1;
  }
  return status;
}
