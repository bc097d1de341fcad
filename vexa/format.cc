// Format recognition over the target list, with the descriptor saved and
// restored between candidates and their messages kept apart.
#include "vexa/format.h"

#include <cstdlib>
#include <cstring>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {
// Finds which format a descriptor holds by letting the vectors of the recognition list check it in
// turn, and sets the format of output descriptors. Recognition saves the descriptor in a base
// record and undoes one candidate's work before the next one runs; the first match goes into a
// second record, so it need not be read again if it wins. A non-null cleanup function signals a
// match and waits in `pending` or a record until the candidate is accepted or undone. The default
// target wins outright; otherwise a lower match_priority is preferred. On failure the base record
// goes back into the descriptor.
bool no_plugins_loaded() { return false; }
}  // namespace

// Starts out pointing at a stub that answers no, so the walk can call it without a null test.
bool (*_vexa_plugins_loaded)() = no_plugins_loaded;
const vexa_target_vector *const *_vexa_recognition_list = _vexa_target_list;

namespace {

constexpr int candidate_slots = vexa_target_list_length;  // sixteen targets and the end

// What a candidate may change, saved before recognition and for the first match.
struct saved_state {
  // Set as the last step of a save and cleared by restore or discard, so a later discard of the
  // same record does nothing.
  bool valid;
  void *marker;  // 1-byte pool block: how far the pool was used
  void *format_data;
  const vexa_arch_record *arch_info;
  flagword flags;
  const vexa_io_ops *iovec;
  void *iostream;
  asection *sections;
  asection *section_last;
  unsigned section_count;
  // Copy of the global _vexa_section_id, put back so that the sections of rejected candidates use
  // up no ids.
  unsigned section_id;
  unsigned symcount;
  bool read_only;
  vexa_vma start_address;
  vexa_hash_table section_htab;  // moved out of the descriptor, unless lent
  bool table_lent;               // the empty table stayed with the candidates
  vexa_build_id *build_id;
  vexa_cleanup cleanup;
};

// Copies the state into the record and leaves the descriptor a section table that the next
// candidate can fill. On failure the record stays invalid and the descriptor keeps its own table.
// The section list is copied but not cleared; that is left to the caller or the next reset.
bool save_state(vexa *abfd, saved_state *state, vexa_cleanup cleanup, bool lend_empty_table = false) {
  // Taken first, so that what is allocated after the save lies behind it and goes when the pool is
  // released to it.
  state->marker = vexa_pool_alloc(abfd, 1);
  if (state->marker == nullptr) return false;
  state->format_data = abfd->format_data;
  state->arch_info = abfd->arch_info;
  state->flags = abfd->flags;
  state->iovec = abfd->iovec;
  state->iostream = abfd->iostream;
  state->sections = abfd->sections;
  state->section_last = abfd->section_last;
  state->section_count = abfd->section_count;
  state->section_id = _vexa_section_id;
  state->symcount = abfd->symcount;
  state->read_only = abfd->read_only;
  state->start_address = abfd->start_address;
  state->build_id = abfd->build_id;
  // A fresh descriptor's table is empty: the candidates may fill it, and
  // emptying it again puts it back, without a second set of buckets.
  const vexa_hash_table &table = abfd->section_htab;
  // Lending needs buckets already made, no entries and an empty section list; otherwise emptying
  // the table later would lose something the descriptor held.
  state->table_lent = lend_empty_table && table.table != nullptr && table.count == 0 && table.made == nullptr &&
                      table.walk_order == nullptr && abfd->sections == nullptr;
  if (state->table_lent) {
    // Left empty because the descriptor still owns the table; discard_state tests `memory` and so
    // does not release it.
    state->section_htab = vexa_hash_table{};
    state->cleanup = cleanup;
    state->valid = true;
    return true;
  }
  state->section_htab = abfd->section_htab;
  // The candidates' sections come from the pool, behind the marker, and go
  // when it is given back; the buckets live on the heap and stay.
  if (!vexa_hash_table_init_borrowing(&abfd->section_htab, _vexa_section_hash_entry_new,
                                      sizeof(vexa_hash_entry) + sizeof(asection), 13, abfd->pool)) {
    abfd->section_htab = state->section_htab;
    return false;
  }
  state->cleanup = cleanup;
  state->valid = true;
  return true;
}

// Puts a saved state back into the descriptor; the record gives up what it held.
void restore_state(vexa *abfd, saved_state *state) {
  if (state->table_lent) {
    // Its entries lie behind the marker, which the caller gives back.
    vexa_sections_reset(abfd);
    ++abfd->section_htab.changes;
    state->table_lent = false;
  } else {
    // The table now in the descriptor belongs to the candidates, so it is freed before the saved
    // one takes its place.
    vexa_hash_table_release(&abfd->section_htab);
    abfd->section_htab = state->section_htab;
    state->section_htab.memory = nullptr;
  }
  abfd->format_data = state->format_data;
  abfd->arch_info = state->arch_info;
  abfd->flags = state->flags;
  abfd->iovec = state->iovec;
  abfd->iostream = state->iostream;
  abfd->sections = state->sections;
  abfd->section_last = state->section_last;
  abfd->section_count = state->section_count;
  _vexa_section_id = state->section_id;
  abfd->symcount = state->symcount;
  abfd->read_only = state->read_only;
  abfd->start_address = state->start_address;
  abfd->build_id = state->build_id;
  state->valid = false;
}

// Undoes what the saved candidate built, with its format data in place.
void discard_state(vexa *abfd, saved_state *state) {
  if (!state->valid) return;
  if (state->cleanup != nullptr) {
    // The cleanup gets nothing but the descriptor, so the saved candidate's data is swapped in for
    // the call and the current data put back afterwards.
    void *current = abfd->format_data;
    abfd->format_data = state->format_data;
    state->cleanup(abfd);
    abfd->format_data = current;
  }
  if (state->section_htab.memory != nullptr) vexa_hash_table_release(&state->section_htab);
  state->valid = false;
}

// Makes the descriptor look as it did before recognition, ready for a candidate.
void reset_from_base(vexa *abfd, saved_state *base, saved_state *match, vexa_cleanup *pending) {
  _vexa_section_id = base->section_id;
  // Has to run while format_data still belongs to the last candidate; a few lines on, the cleanup
  // would find null there.
  if (*pending != nullptr) {
    (*pending)(abfd);
    *pending = nullptr;
  }
  abfd->format_data = nullptr;
  abfd->arch_info = &vexa_unknown_arch;
  // A candidate may have replaced the stream. The file is reopened when the descriptor is now both
  // memory-backed and marked for reopening but had neither flag at the save. The release comes
  // before the old iovec returns, so it acts on the candidate's stream.
  if (abfd->iovec != base->iovec || abfd->iostream != base->iostream) {
    flagword both = VEXA_MEMORY_BACKED | VEXA_REOPEN_NEEDED;
    bool reopen = (abfd->flags & both) == both && (base->flags & both) == 0;
    vexa_cache_release(abfd);
    abfd->iovec = base->iovec;
    abfd->iostream = base->iostream;
    if (reopen) {
      abfd->flags = base->flags;
      vexa_cache_open_stream(abfd);
    }
  }
  abfd->flags = base->flags;
  abfd->symcount = 0;
  abfd->start_address = 0;
  abfd->read_only = 0;
  abfd->build_id = nullptr;
  // Emptied before the pool is released, because the sections themselves live in the pool.
  vexa_sections_reset(abfd);
  // Once a first match is saved, the pool may go back no further than its marker: the match's
  // sections lie before that point and are still wanted. The release gives up the marker as well,
  // hence the new one.
  saved_state *keeper = match->valid ? match : base;
  vexa_pool_release_to(abfd, keeper->marker);
  keeper->marker = vexa_pool_alloc(abfd, 1);
}

void give_back_to_base(vexa *abfd, saved_state *base) {
  vexa_pool_release_to(abfd, base->marker);
  base->marker = vexa_pool_alloc(abfd, 1);
}

}  // namespace

// Leaves the descriptor set to the winner, or puts the saved state back on failure. `kind` indexes
// check_format, so it has to be a valid kind. If the format is already known, it is just compared
// with `kind` and no candidate runs.
bool vexa_recognise_format(vexa *abfd, vexa_file_kind kind, char ***names_out) {
  if (names_out != nullptr) *names_out = nullptr;
  if (!vexa_readable(abfd) || abfd->format >= vexa_format_kind_count) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if (abfd->format != vexa_format_unknown) {
    vexa_detect_lto_type(abfd);
    return abfd->format == (unsigned)kind;
  }

  const vexa_target_vector **matching = nullptr;
  if (names_out != nullptr) {
    // Full matches fill the front half and partial archive matches start at candidate_slots. A
    // candidate adds one entry at most, so neither half overflows and there is room for the null
    // that ends the names.
    matching = static_cast<const vexa_target_vector **>(calloc(2 * candidate_slots, sizeof *matching));
    if (matching == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
  }

  bool old_pin = false;
  if (!vexa_cache_pin(abfd, true, &old_pin)) {
    free(matching);
    return false;
  }
  // Held until the exit, since the walk rewinds the global section id counter.
  if (!vexa_take_global_lock()) {
    vexa_cache_pin(abfd, old_pin, nullptr);
    free(matching);
    return false;
  }

  abfd->format = kind;
  const vexa_target_vector *entry_vector = abfd->target;
  vexa_message_cache messages{abfd, nullptr, false, 0, nullptr, nullptr};
  void *previous_caching = _vexa_begin_message_caching(&messages);
  saved_state base{}, match{};
  vexa_cleanup pending = nullptr;
  const vexa_target_vector *right = nullptr;
  const vexa_target_vector *saved_target = nullptr;
  int match_count = 0;
  bool named = !abfd->target_defaulted;

  if (!save_state(abfd, &base, nullptr, true)) goto failed;
  // The saved list now belongs to the record; candidates start empty.
  abfd->sections = abfd->section_last = nullptr;
  abfd->section_count = 0;

  if (named) {
    if (vexa_file_seek(abfd, 0, SEEK_SET) != 0) goto failed;
    // A target the caller named gets the first try, and its match ends the search whatever the
    // list might offer.
    pending = abfd->target->check_format[kind](abfd);
    if (pending != nullptr) {
      right = abfd->target;
      goto succeeded;
    }
    if (kind == vexa_format_archive && abfd->target == &binary_vec) {
      vexa_set_error(vexa_err_format_unrecognised);
      goto failed;
    }
  }

  {
    unsigned best = 256;
    int best_count = 0;
    int partial_index = candidate_slots;
    const vexa_target_vector *partial = nullptr;
    const vexa_target_vector *default_target = vexa_default_target();

    for (int i = 0; _vexa_recognition_list[i] != nullptr && i < candidate_slots - 1; ++i) {
      const vexa_target_vector *candidate = _vexa_recognition_list[i];
      // With a named target, raw binary accepts whatever file it is given, so it would match here
      // too; it takes part by name alone.
      if (candidate == &binary_vec) continue;
      // The plug-in vector is passed over once there is a full match or a plug-in is loaded.
      // Partial archive matches do not count here.
      if (candidate == &plugin_vec && (match_count != 0 || _vexa_plugins_loaded())) continue;
      if (named && candidate == entry_vector) continue;

      reset_from_base(abfd, &base, &match, &pending);
      abfd->target = candidate;
      if (vexa_file_seek(abfd, 0, SEEK_SET) != 0) goto failed;
      vexa_cleanup cleanup = candidate->check_format[kind](abfd);
      if (cleanup == nullptr) continue;
      pending = cleanup;

      unsigned priority = candidate->match_priority;
      // An archive match is full when the archive has a map and the check did not leave a member
      // format mismatch as the current error. Otherwise it is partial, and used if no full match
      // turns up.
      if (kind != vexa_format_archive ||
          (abfd->has_armap && vexa_current_error() != vexa_err_member_format_mismatch)) {
        if (candidate == default_target) {
          right = candidate;
          goto succeeded;
        }
        if (matching != nullptr) matching[match_count] = candidate;
        ++match_count;
        // A better priority restarts the count. With priorities 1, 0, 0 the second match sets best
        // to 0 and best_count to 1, and the third raises it to 2, while match_count reaches 3.
        if (priority < best) {
          best = priority;
          best_count = 0;
        }
        if (priority <= best) {
          right = candidate;
          ++best_count;
        }
      } else {
        // A later partial match replaces an earlier one, except that the default target is kept
        // once found.
        if (partial != default_target) partial = candidate;
        if (matching != nullptr) matching[partial_index] = candidate;
        ++partial_index;
      }
      // The first match, full or partial, moves into the record together with its cleanup;
      // clearing `pending` keeps the next reset from undoing it.
      if (!match.valid) {
        if (!save_state(abfd, &match, cleanup)) goto failed;
        pending = nullptr;
        saved_target = candidate;
      }
    }

    // A single best match wins over those of worse priority; `right` already points at it.
    if (best_count == 1) match_count = 1;
    if (match_count == 0) {
      right = partial;
      if (partial != nullptr && partial == default_target) {
        match_count = 1;
      } else {
        match_count = partial_index - candidate_slots;
        if (matching != nullptr && match_count > 1)
          memmove(matching, matching + candidate_slots, match_count * sizeof *matching);
      }
    }
    // With recorded matches that are not all equally good, the first of the best is taken: for
    // priorities 1, 0, 0 that is the second. Partial matches leave best at 256 and best_count at
    // 0, so there the first one is taken.
    if (matching != nullptr && match_count > 1 && best_count != match_count) {
      for (int i = 0; i < match_count; ++i)
        if (matching[i]->match_priority <= best) {
          right = matching[i];
          break;
        }
      match_count = 1;
    }
  }

  if (match.valid) {
    // The last candidate is undone while its own data is in place; then the first match returns to
    // the descriptor and its cleanup becomes the pending one.
    if (pending != nullptr) {
      pending(abfd);
      pending = nullptr;
    }
    pending = match.cleanup;
    match.cleanup = nullptr;
    restore_state(abfd, &match);
  }

  if (match_count == 0) {
    vexa_set_error(vexa_err_format_unrecognised);
    goto failed;
  }
  if (match_count == 1) {
    abfd->target = right;
    // If the winner is the first match, the state just restored is used as it is. Another winner
    // was undone during the walk and has to read the file again.
    if (right != saved_target) {
      reset_from_base(abfd, &base, &match, &pending);
      give_back_to_base(abfd, &base);
      if (vexa_file_seek(abfd, 0, SEEK_SET) != 0) goto failed;
      pending = right->check_format[kind](abfd);
      VEXA_ASSERT(pending != nullptr);
    }
    goto succeeded;
  }

  // Several equally good candidates.
  abfd->target = entry_vector;
  abfd->format = vexa_format_unknown;
  vexa_set_error(vexa_err_format_ambiguous);
  if (matching != nullptr) {
    // The vector array is turned into the name array in place, one slot at a time, and clearing
    // `matching` hands it to the caller. The names still belong to their vectors.
    char **names = reinterpret_cast<char **>(const_cast<vexa_target_vector **>(matching));
    for (int i = 0; i < match_count; ++i) names[i] = const_cast<char *>(matching[i]->name);
    names[match_count] = nullptr;
    *names_out = names;
    matching = nullptr;
  }
  if (pending != nullptr) {
    pending(abfd);
    pending = nullptr;
  }
  goto common_failure;

succeeded: {
  // An updated file already has its layout, so a first write must not lay out the sections again.
  if (abfd->direction == vexa_direction_both) abfd->output_has_begun = 1;
  free(matching);
  // Still valid here if the default target won after another candidate had matched first; that
  // candidate is undone now.
  discard_state(abfd, &match);
  discard_state(abfd, &base);
  _vexa_end_message_caching(previous_caching);
  _vexa_print_cached_messages(&messages, abfd->target);
  vexa_detect_lto_type(abfd);
  // Both results are stored before they are combined, so a failed unpin does not skip dropping the
  // lock.
  bool unpinned = vexa_cache_pin(abfd, old_pin, nullptr);
  bool unlocked = vexa_drop_global_lock();
  return unpinned && unlocked;
}

failed:
  if (pending != nullptr) {
    pending(abfd);
    pending = nullptr;
  }
  abfd->target = entry_vector;
  abfd->format = vexa_format_unknown;
  free(matching);

common_failure:
  // The match's cleanup has to run before the pool goes back to the base marker, because its data
  // lies behind that marker.
  discard_state(abfd, &match);
  if (base.valid) {
    restore_state(abfd, &base);
    vexa_pool_release_to(abfd, base.marker);
  }
  _vexa_end_message_caching(previous_caching);
  _vexa_print_cached_messages(&messages, nullptr);
  vexa_cache_pin(abfd, old_pin, nullptr);
  vexa_drop_global_lock();
  return false;
}

bool vexa_confirm_file_kind(vexa *abfd, vexa_file_kind kind) {
  return vexa_recognise_format(abfd, kind, nullptr);
}

// Works on descriptors that are not readable. A format set earlier is not changed, just compared,
// and a failing set_format call puts the format back to unknown so that another kind can be tried.
bool vexa_set_file_kind(vexa *abfd, vexa_file_kind kind) {
  if (vexa_readable(abfd) || abfd->format >= vexa_format_kind_count) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if (abfd->format != vexa_format_unknown) return abfd->format == (unsigned)kind;
  abfd->format = kind;
  if (!abfd->target->set_format[kind](abfd)) {
    abfd->format = vexa_format_unknown;
    return false;
  }
  return true;
}

const char *vexa_format_name(vexa_file_kind kind) {
  static const char *const names[] = {"unknown", "object", "archive", "core"};
  // The unsigned cast makes a negative kind fail the range test as well.
  return (unsigned)kind < vexa_format_kind_count ? names[kind] : "invalid";
}

// Classifies an object once: a type other than lto_non_object ends it at once. Dynamic objects and
// ELF executables keep the type they had.
void vexa_detect_lto_type(vexa *abfd) {
  if (abfd->format != vexa_format_object || abfd->lto_type != lto_non_object) return;
  if ((abfd->flags & DYNAMIC) != 0) return;
  if (abfd->target != nullptr && abfd->target->flavour == vexa_flavour_elf && (abfd->flags & EXEC_P) != 0)
    return;
  unsigned type = lto_non_ir_object;
  bool header_seen = false;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    // Both names start ".gnu"; most sections differ by the second character.
    if (s->name[0] != '.' || s->name[1] != 'g') continue;
    // This section settles the type whatever headers were seen before, so the walk stops.
    if (strcmp(s->name, ".gnu_object_only") == 0) {
      type = lto_mixed_object;
      abfd->object_only_section = s;
      break;
    }
    if (!header_seen && strncmp(s->name, ".gnu.lto_.lto.", 14) == 0) {
      vexa_byte header[8];
      if (vexa_section_load_bytes(abfd, s, header, 0, sizeof header)) {
        // A header whose first 16-bit value is 0 sets the type but lets a later one replace it. If
        // the first has 0 there and byte 4 zero, the type is fat; a second with 1 there and byte 4
        // set makes it slim and ends the header search.
        if (abfd->target->data_get16(header) != 0) header_seen = true;
        type = header[4] != 0 ? lto_slim_ir_object : lto_fat_ir_object;
      }
    }
  }
  abfd->lto_type = type;
}
