// Function names, file:line notes and source text interleaved with the
// disassembly ("-l", "-S"), with a cache of source files read into memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dumper/dumper.h"
#include "support/alloc.h"
#include "support/char_class.h"
#include "support/filenames.h"
#include "support/hex_text.h"

namespace {

// One source file held in memory, with an index of its lines and a record of what has been printed
// from it. The entry owns its names, its text and the index.
struct source_file_entry {
  source_file_entry *next;
  // The lookup key: the name from the line information, after any prefix change.
  char *name;
  // The path actually opened, which differs from the key when an include directory supplied the
  // file.
  char *opened_name;
  // Null for an empty file. The text is not null-terminated, so scans are bounded by map_size.
  const char *map;
  size_t map_size;
  // Tells release_entry whether the text came from mmap or from the heap.
  bool mapped;
  size_t mapped_length;
  // Pointers into the text, with line n at index n - 1.
  const char **lines;
  size_t line_count;
  unsigned last_line;
  // The highest line number asked for so far; context lines up to it are not repeated.
  unsigned max_printed;
  bool first;
};

source_file_entry *source_files;
char *previous_function;
// Wider than a line number, so that no line matches the -1 of "none".
int64_t previous_line = -1;
unsigned previous_discriminator;

// Records the start of a line when its end is found, so "a\r\nb\n" gives two entries. Needs an
// entry whose lines and line_count are still zero.
void index_lines(source_file_entry *entry) {
  size_t capacity = 0;
  size_t divisor = 40;
  const char *p = entry->map;
  const char *end = entry->map + entry->map_size;
  const char *line_start = p;
  // The next CR is looked for only once the scan passes the last one found:
  // most files have none.
  auto next_of = [end](const char *from, char c) {
    const void *found = memchr(from, c, (size_t)(end - from));
    return found ? static_cast<const char *>(found) : end;
  };
  const char *cr = p < end ? next_of(p, '\r') : end;
  while (p < end) {
    if (cr < p)
      cr = next_of(p, '\r');
    // The nearer of the next LF and the next CR ends the line.
    const char *stop = next_of(p, '\n');
    if (cr < stop)
      stop = cr;
    if (stop == end)
      break;
    char c = *stop;
    // A CR LF or LF CR pair ends one line.
    p = stop + 1;
    // Only two different characters form a pair; "\n\n" is two line ends with an empty line
    // between them.
    if (p < end && (*p == '\n' || *p == '\r') && *p != c)
      ++p;
    if (entry->line_count == capacity) {
      // Guesses the number of lines from an average length of 40 bytes, then from shorter ones on
      // each growth: 4000 bytes give 101 slots, then 115. Taking at least line_count + 1
      // guarantees room when the guess is too small.
      size_t wanted = entry->map_size / divisor + 1;
      capacity = wanted > entry->line_count + 1 ? wanted : entry->line_count + 1;
      if (divisor >= 7)
        divisor -= 5;
      else
        divisor = 1;
      entry->lines = static_cast<const char **>(checked_realloc(entry->lines, capacity * sizeof(char *)));
    }
    entry->lines[entry->line_count++] = line_start;
    line_start = p;
  }
}

void release_entry(source_file_entry *entry) {
  if (entry->mapped)
    munmap(const_cast<char *>(entry->map), entry->mapped_length);
  else
    free(const_cast<char *>(entry->map));
  free(entry->lines);
  free(entry->name);
  free(entry->opened_name);
  free(entry);
}

void print_source_lines(source_file_entry *entry, unsigned line) {
  unsigned first;
  // On the first print from a file, this option starts at the top instead.
  if (file_start_context && entry->first)
    first = 1;
  else {
    first = line > 5 ? line - 5 : 1;
    if (entry->max_printed >= first)
      first = entry->max_printed < line ? entry->max_printed + 1 : line;
  }
  // The line number comes from the file: lines past the end print nothing,
  // so the loop stops at the last line the source has.
  unsigned last = line < entry->line_count ? line : (unsigned)entry->line_count;
  for (unsigned l = first; l <= last; ++l) {
    if (l == 0)
      continue;
    const char *text = entry->lines[l - 1];
    const char *end = entry->map + entry->map_size;
    if (source_comment && text < end && *text != '\0')
      fputs(source_comment, stdout);
    // The line's end comes before the next line's start.
    const char *bound = l < entry->line_count ? entry->lines[l] : end;
    // The search stays inside this line. One that ends in a lone CR has no LF here, so the CR
    // search below finds its end.
    const char *stop = static_cast<const char *>(memchr(text, '\n', (size_t)(bound - text)));
    if (!stop)
      stop = bound;
    if (const void *cr = memchr(text, '\r', (size_t)(stop - text)))
      stop = static_cast<const char *>(cr);
    fwrite(text, 1, (size_t)(stop - text), stdout);
    putchar('\n');
  }
  if (entry->max_printed < line)
    entry->max_printed = line;
  entry->last_line = line;
  entry->first = false;
}

// Messages of the lookups come after the listing lines before them.
vexa_error_handler_type outer_message_handler;
// Writes out the buffered listing, then passes the message to the handler that was in place
// before. That handler sits in a global because the callback has no argument to carry it.
void message_after_listing(const char *format, va_list args) {
  write_pending_listing();
  outer_message_handler(format, args);
}

// The file name of the last note and its display form: one file names
// most notes, and the display form takes a scan of every character.
char *noted_file;
char *noted_shown;

// The returned text belongs to this cache and lasts until a different file name is asked for.
const char *shown_file_name(const char *file) {
  if (noted_file && strcmp(file, noted_file) == 0)
    return noted_shown;
  free(noted_file);
  free(noted_shown);
  noted_file = checked_strdup(file);
  noted_shown = checked_strdup(sanitise_for_display(file));
  return noted_shown;
}

// "%s:%u\n", or "%s:%u (discriminator %u)\n" when there is one, without
// a formatted print: a note goes out for most lines of a listing.
void put_line_note(const char *file, unsigned line, unsigned discriminator) {
  // Large enough for two 32-bit numbers: 1 + 10 + 16 + 10 + 2 is 39 characters. No terminator is
  // written, hence fwrite with a length.
  char text[64];
  char *end = text;
  *end++ = ':';
  end = put_decimal(end, line);
  if (discriminator) {
    static const char label[] = " (discriminator ";
    memcpy(end, label, sizeof label - 1);
    end = put_decimal(end + sizeof label - 1, discriminator);
    *end++ = ')';
  }
  *end++ = '\n';
  fputs(file, stdout);
  fwrite(text, 1, (size_t)(end - text), stdout);
}

// Compares keys, not opened paths, so a file found in an include directory is found again under
// its recorded name.
source_file_entry *find_source_file(const char *name) {
  for (source_file_entry *entry = source_files; entry; entry = entry->next)
    if (filename_compare(entry->name, name) == 0)
      return entry;
  return nullptr;
}

}  // namespace

// Reads and indexes a source file; the new entry is at the head of the list.
void *open_source_file(const char *key, const char *path, struct stat *status) {
  // Failure to open or read returns null and adds no entry, which lets the caller try another
  // directory. On success status holds the file's details for the caller's time check.
  int fd = open(path, O_RDONLY);
  if (fd < 0)
    return nullptr;
  if (fstat(fd, status) != 0) {
    close(fd);
    return nullptr;
  }
  size_t size = (size_t)status->st_size;
  const char *map = nullptr;
  bool mapped = false;
  size_t mapped_length = 0;
  // mmap refuses a zero length, so an empty file keeps a null map and gets an entry without lines.
  if (size > 0) {
    long page = sysconf(_SC_PAGESIZE);
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages map 8192. The same length is kept
    // for munmap.
    size_t length = page > 0 ? (size + (size_t)page - 1) / (size_t)page * (size_t)page : size;
    void *m = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
      map = static_cast<const char *>(m);
      mapped = true;
      mapped_length = length;
    } else {
      // Where mapping fails, the file is read into a buffer instead; anything short of the full
      // size counts as failure.
      char *buffer = static_cast<char *>(checked_malloc(size));
      size_t got = 0;
      while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n <= 0)
          break;
        got += (size_t)n;
      }
      if (got != size) {
        free(buffer);
        close(fd);
        return nullptr;
      }
      map = buffer;
    }
  }
  // A mapping outlives its descriptor, so the file can be closed here.
  close(fd);
  // Zeroed memory matters: index_lines grows from a null array, and last_line 0 matches no real
  // line.
  auto *entry = static_cast<source_file_entry *>(checked_calloc(1, sizeof(source_file_entry)));
  entry->name = checked_strdup(key);
  entry->opened_name = checked_strdup(path);
  entry->map = map;
  entry->map_size = size;
  entry->mapped = mapped;
  entry->mapped_length = mapped_length;
  entry->first = true;
  index_lines(entry);
  entry->next = source_files;
  source_files = entry;
  return entry;
}

// Returns to the initial state: the next call of show_source_line repeats its notes and reads
// source files afresh.
void reset_source_line_state() {
  free_source_files();
  free(noted_file);
  free(noted_shown);
  noted_file = noted_shown = nullptr;
  free(previous_function);
  previous_function = nullptr;
  previous_line = -1;
  previous_discriminator = 0;
}

void free_source_files() {
  while (source_files) {
    source_file_entry *next = source_files->next;
    release_entry(source_files);
    source_files = next;
  }
}

// Looks up the position, then prints whichever of the function, line, inlining and source parts
// are enabled and have changed. Listing text is buffered, so each part first writes out what is
// pending to keep the output in order.
void show_source_line(vexa *abfd, asection *section, uint64_t offset) {
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
  // The handler is swapped only around the library lookup and put back before anything can return.
  outer_message_handler = vexa_install_message_handler(message_after_listing);
  bool found = abfd->target->find_nearest_line(abfd, regular_symbols, section, offset, &file, &function,
                                               &line, &discriminator);
  vexa_install_message_handler(outer_message_handler);
  if (!found)
    return;
  if (file && !*file)
    file = nullptr;
  if (function && !*function)
    function = nullptr;

  char *prefixed = nullptr;
  // Drops prefix_strip leading directories from an absolute path and puts the prefix in front:
  // "/a/b/c.c" with prefix "/src" and strip 1 becomes "/src/b/c.c". A larger count stops at the
  // last slash and keeps "/c.c".
  if (file && file[0] == '/' && source_prefix) {
    const char *cut = file;
    int levels = 0;
    for (const char *p = file + 1; *p && levels < prefix_strip; ++p)
      if (*p == '/') {
        cut = p;
        ++levels;
      }
    prefixed = static_cast<char *>(checked_malloc((size_t)source_prefix_length + strlen(cut) + 1));
    memcpy(prefixed, source_prefix, (size_t)source_prefix_length);
    strcpy(prefixed + source_prefix_length, cut);
    file = prefixed;
  }

  bool new_function = function && (!previous_function || strcmp(function, previous_function) != 0);
  if (line_numbers) {
    if (new_function) {
      write_pending_listing();
      char *demangled = demangle ? vexa_demangle_symbol_name(abfd, function, (int)demangle_options) : nullptr;
      if (demangled)
        printf("%s:\n", sanitise_for_display(demangled));
      else
        printf("%s():\n", sanitise_for_display(function));
      free(demangled);
      // Forces a line note under the new function name even if the line number is unchanged.
      previous_line = -1;
    }
    if ((line > 0 && (int64_t)line != previous_line) || discriminator != previous_discriminator) {
      write_pending_listing();
      const char *shown = file ? shown_file_name(file) : "???";
      put_line_note(shown, line, discriminator);
    }
    if (show_inlines) {
      const char *inline_file = nullptr;
      const char *inline_function = nullptr;
      unsigned inline_line = 0;
      // The lookup takes no offset: it goes on from the position found above, one caller per call,
      // until there are no more.
      for (;;) {
        outer_message_handler = vexa_install_message_handler(message_after_listing);
        bool caller = abfd->target->find_inliner_info(abfd, &inline_file, &inline_function, &inline_line);
        vexa_install_message_handler(outer_message_handler);
        if (!caller)
          break;
        write_pending_listing();
        printf("inlined by %s:%u", sanitise_for_display(inline_file), inline_line);
        printf(" (%s)\n", sanitise_for_display(inline_function));
      }
    }
  }

  if (show_source && file && line > 0) {
    source_file_entry *entry = find_source_file(file);
    if (!entry) {
      struct stat status;
      entry = static_cast<source_file_entry *>(open_source_file(file, file, &status));
      // Tries the recorded path first, then the bare file name in each include directory in order.
      // The entry is stored under the recorded name either way.
      for (int i = 0; !entry && i < include_dir_count; ++i) {
        char *path = concat_strings(include_dirs[i], "/", path_basename(file), nullptr);
        entry = static_cast<source_file_entry *>(open_source_file(file, path, &status));
        free(path);
      }
      // Checked only when the file is first opened, so the warning is not repeated for each line.
      if (entry && vexa_file_mtime(abfd) < status.st_mtime) {
        write_pending_listing();
        warn("source file %s is more recent than object file\n", file);
      }
    }
    // Further instructions from the line just shown do not print it again.
    if (entry && line != entry->last_line) {
      write_pending_listing();
      print_source_lines(entry, line);
    }
  }

  if (new_function) {
    free(previous_function);
    previous_function = checked_strdup(function);
  }
  if (line)
    previous_line = line;
  previous_discriminator = discriminator;
  // Freed last, because file may point to it throughout the code above.
  free(prefixed);
}
