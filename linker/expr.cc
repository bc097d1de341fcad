/*
 * Builds the expression trees of linker scripts, evaluates them and prints them. Constructors fold
 * operations on constants at once; other trees go through expr_fold, which leaves its answer in
 * ctx.expr.result. The expr_eval_ functions prepare the location counter and section in ctx.expr,
 * fold, and convert the result to an integer, power, fill or address. A result carries a section,
 * where null means a plain number, and this decides how operands combine. Evaluation depends on
 * the current phase: a value not known yet is returned as invalid, and later phases turn some of
 * those cases into errors.
 */
#include "linker/expr.h"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "linker/script.h"
#include "vexa/section.h"

namespace {

asection *abs_section() { return vexa_abs_section_ptr; }

script_location where_of(const expr_node *node) { return script_location{node->file, node->line}; }

// Nodes live on the script's obstack and are not freed singly. The memset clears the whole union,
// so a constructor needs to set just the members of its own kind.
expr_node *new_node(script_context &ctx, expr_class kind, int code) {
  auto *node = static_cast<expr_node *>(lang_obstack_alloc(ctx, sizeof(expr_node)));
  memset(static_cast<void *>(node), 0, sizeof *node);
  node->kind = kind;
  node->code = code;
  node->file = lex_current_file_name(ctx);
  node->line = (uint32_t)lex_current_line(ctx);
  return node;
}

// By the time an operator node is made the lexer may have read past its operands. Taking the place
// of the first operand makes messages point to where the expression begins; without an operand the
// lexer's position stays.
void copy_place(expr_node *node, const expr_node *from) {
  if (from == nullptr) return;
  node->file = from->file;
  node->line = from->line;
}

bool is_value(const expr_node *node) { return node != nullptr && node->kind == EXPR_VALUE; }

// Rounds up to a multiple of n, which need not be a power of two: 0x1234 with n 0x1000 gives
// 0x2233 - 0x233 = 0x2000. With n 0 or 1 the value is returned unchanged, which also avoids a
// division by zero.
uint64_t align_up(uint64_t value, uint64_t n) {
  if (n < 2) return value;
  uint64_t rounded = value + (n - 1);
  return rounded - rounded % n;
}

// The smallest n with 2^n >= value: 4096 gives 12, 5 gives 3, and both 0 and 1 give 0. Values
// above 2^63 give 64; the bound in the loop stops the shift from reaching the width of the type.
unsigned log2ceil(uint64_t value) {
  unsigned n = 0;
  while (n < 64 && ((uint64_t)1 << n) < value) ++n;
  return n;
}

uint64_t section_start(const asection *section) { return section != nullptr ? section->vma : 0; }

// Evaluates one tree. st is the state inside ctx and not a copy, so a fold has lasting effects: it
// advances the data-segment record, marks segments as used and notes that the header size was
// asked for.
struct evaluator {
  script_context &ctx;
  expr_state &st;

  // Outside an output section a bare number counts as an absolute address, unless sane_expr is on;
  // inside a section it stays a plain number.
  bool plain_is_absolute() const { return st.section == abs_section() && !ctx.lang.sane_expr; }

  // Turns a section offset into an address: offset 0x20 in a section at 0x1000 becomes 0x1020. A
  // plain number keeps its value and merely gains the absolute section.
  void make_abs(expr_result &r) {
    if (r.section != nullptr) r.value += section_start(r.section);
    r.section = abs_section();
  }
  expr_result invalid() { return expr_result{0, nullptr, nullptr, false}; }
  expr_result plain(uint64_t value) { return expr_result{value, nullptr, nullptr, true}; }
  // The inverse of make_abs for the current section: address 0x1200 becomes offset 0x200 when the
  // section starts at 0x1000. rel_from_abs records that the offset was derived from an address.
  expr_result relative_to_current(uint64_t absolute) {
    st.rel_from_abs = true;
    return expr_result{absolute - section_start(st.section), nullptr, st.section, true};
  }

  [[noreturn]] void fatal(const expr_node *node, const char *format, const char *name) {
    script_location where = where_of(node);
    report_message(ctx.messages, format, &where, name);
    internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);  // fatal messages do not return
  }

  expr_result leaf(const expr_node *node);
  expr_result unary(const expr_node *node, expr_result operand);
  expr_result binary(const expr_node *node, expr_result left, expr_result right);
  expr_result segment_start(const expr_node *node, expr_result fallback);
  expr_result data_segment_align(const expr_node *node, expr_result maxpage, expr_result commonpage);
  expr_result data_segment_relro_end(const expr_node *node, expr_result exp, expr_result offset);
  expr_result data_segment_end(expr_result x);
  expr_result run(const expr_node *root);
};

expr_result evaluator::leaf(const expr_node *node) {
  switch (node->kind) {
    case EXPR_VALUE:
      // The digits travel with the literal because expr_eval_fill takes the length of a fill from
      // how the number was written, which the value alone does not tell.
      return expr_result{node->value.value, node->value.digits, plain_is_absolute() ? abs_section() : nullptr, true};
    case EXPR_SECTION_VALUE:
      if (st.phase == lang_first_phase) return invalid();
      // The stored value counts from the input section. Adding output_offset makes it count from
      // the output section, whose address then applies when the result is made absolute.
      return expr_result{node->section_value.value + node->section_value.section->output_offset, nullptr,
                         node->section_value.section->output_section, true};
    case EXPR_NAME: break;
    default: internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
  }
  const char *name = node->name.name;
  const expr_link_hooks &hooks = st.hooks;
  switch (node->code) {
    case NAME: {
      if (strcmp(name, ".") == 0) {
        // The counter is kept as an address, but the script sees it as an offset into the current
        // section, so `.` at 0x1040 in a section at 0x1000 yields 0x40.
        st.rel_from_abs = true;
        return expr_result{st.dot - section_start(st.section), nullptr, st.section, true};
      }
      uint64_t value = 0;
      asection *section = nullptr;
      if (hooks.symbol_value != nullptr && hooks.symbol_value(hooks.context, name, &value, &section)) {
        // An absolute symbol is treated as a plain number inside a section or with sane_expr. Its
        // value then combines with a section offset without forcing that offset to an absolute
        // address.
        if (section == abs_section() && (st.section != abs_section() || ctx.lang.sane_expr)) section = nullptr;
        return expr_result{value, nullptr, section, true};
      }
      // An unknown symbol may still be defined later, so it normally gives an invalid result. It
      // is fatal in the final phase, and outside the mark phase also when assigning to `.`,
      // because the layout cannot go on without the address.
      if (st.phase == lang_final_phase || (st.phase != lang_mark_phase && st.assigning_to_dot))
        fatal(node, "%F%P:%pS: undefined symbol `%s' referenced in expression\n", name);
      return invalid();
    }
    case DEFINED:
      return plain(hooks.symbol_defined != nullptr && hooks.symbol_defined(hooks.context, name) ? 1 : 0);
    case SIZEOF_HEADERS:
      // Noted before the phase tests, so that even an evaluation without a usable result records
      // that the script depends on the header size.
      st.sizeof_headers_used = true;
      if (st.phase == lang_first_phase) return invalid();
      // The mark phase gets 0 without a call to the hook, so the header size is not computed at
      // that point.
      if (st.phase == lang_mark_phase || hooks.headers_size == nullptr) return plain(0);
      return plain(hooks.headers_size(hooks.context));
    case SIZEOF:
    case ALIGNOF: {
      if (st.phase == lang_first_phase) return invalid();
      // NEXT_SECTION is no real section name, so its lookup fails and it has to be let through to
      // the hook. Another unknown name gives 0 for now and becomes fatal in the final phase.
      if (lang_lookup_output_section(ctx, name, 0, 0) == nullptr && strcmp(name, "NEXT_SECTION") != 0) {
        if (st.phase == lang_final_phase)
          fatal(node, "%F%P:%pS: undefined section `%s' referenced in expression\n", name);
        return plain(0);
      }
      uint64_t value = 0;
      bool known = node->code == SIZEOF
                       ? hooks.section_size != nullptr && hooks.section_size(hooks.context, name, &value)
                       : hooks.section_alignment != nullptr && hooks.section_alignment(hooks.context, name, &value);
      return plain(known ? value : 0);
    }
    case ADDR:
    case LOADADDR: {
      if (st.phase == lang_first_phase) return invalid();
      if (lang_lookup_output_section(ctx, name, 0, 0) == nullptr && strcmp(name, "NEXT_SECTION") != 0) {
        if (st.phase == lang_final_phase)
          fatal(node, "%F%P:%pS: undefined section `%s' referenced in expression\n", name);
        // Unlike SIZEOF, which answers 0, the address of an unknown section is invalid: a 0 here
        // could pass for a real address.
        return invalid();
      }
      uint64_t value = 0;
      asection *section = nullptr;
      if (node->code == ADDR) {
        // The address is given as offset 0 in the section found, not as a number. It thus follows
        // the section if that moves, and ADDR(.a) + 4 stays relative to .a.
        if (hooks.section_address != nullptr && hooks.section_address(hooks.context, name, &value, &section))
          return expr_result{0, nullptr, section, true};
        return invalid();
      }
      // A load address may differ from the run-time address of the section, so it is returned as
      // an absolute value and not as an offset.
      if (hooks.section_load_address != nullptr && hooks.section_load_address(hooks.context, name, &value))
        return expr_result{value, nullptr, abs_section(), true};
      return invalid();
    }
    case CONSTANT:
      if (strcmp(name, "MAXPAGESIZE") == 0) return plain(hooks.maxpagesize);
      if (strcmp(name, "COMMONPAGESIZE") == 0) return plain(hooks.commonpagesize);
      fatal(node, "%F%P:%pS: unknown constant `%s' referenced in expression\n", name);
    case ORIGIN:
    case LENGTH: {
      lang_memory_region_type *region = lang_find_memory_region(ctx, name, false);
      if (region == nullptr) fatal(node, "%F%P:%pS: undefined MEMORY region `%s' referenced in expression\n", name);
      if (node->code == LENGTH) return plain(region->length);
      // The origin is an address and is made relative to the current section like `.`, whereas
      // LENGTH above is a size and stays a plain number.
      return relative_to_current(region->origin);
    }
    default: internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
  }
}

expr_result evaluator::unary(const expr_node *node, expr_result r) {
  if (!r.valid) return r;
  // Once an operator has been applied the written digits no longer describe the value, so they are
  // dropped.
  r.digits = nullptr;
  switch (node->code) {
    case '-': r.value = -r.value; return r;
    case '~': r.value = ~r.value; return r;
    case '!': r.value = r.value == 0; return r;
    case ALIGN_K:
      if (st.phase == lang_first_phase) return invalid();
      // The operand is an alignment and is used as a number. ALIGN rounds the counter itself: with
      // `.` at 0x1234, ALIGN(0x100) is address 0x1300, returned relative to the current section.
      make_abs(r);
      return relative_to_current(align_up(st.dot, r.value));
    case NEXT:
      if (st.phase == lang_first_phase) return invalid();
      make_abs(r);
      // The same rounding as ALIGN, but the result stays an absolute address.
      return expr_result{align_up(st.dot, r.value), nullptr, abs_section(), true};
    case ABSOLUTE: make_abs(r); return r;
    case LOG2CEIL: return plain(log2ceil(r.value));
    case DATA_SEGMENT_END: return data_segment_end(r);
    default: internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
  }
}

// The left operand is the default address, the right one the segment name, which is read straight
// from the node and not evaluated. A matching entry in the segment list replaces the default and
// is marked as used. Both kinds of value are handled as addresses and come back relative to the
// current section.
expr_result evaluator::segment_start(const expr_node *node, expr_result fallback) {
  if (!fallback.valid) return fallback;
  const char *name = node->binary.right->name.name;
  uint64_t value = fallback.value + section_start(fallback.section);
  for (segment_type *seg = ctx.lang.segments; seg != nullptr; seg = seg->next)
    if (strcmp(seg->name, name) == 0) {
      seg->used = true;
      value = seg->value;
      break;
    }
  return relative_to_current(value);
}

expr_result evaluator::data_segment_align(const expr_node *node, expr_result maxpage, expr_result commonpage) {
  // The three data-segment functions work on absolute addresses, so inside an output section or in
  // the first phase they return invalid and leave the record untouched.
  if (st.phase == lang_first_phase || st.section != abs_section()) return invalid();
  uint64_t maxpagesize = maxpage.value, commonpagesize = commonpage.value;
  // A zero page size would make the roundings below meaningless.
  if (maxpagesize == 0 || commonpagesize == 0) {
    script_location where = where_of(node);
    report_message(ctx.messages, "%F%P:%pS: DATA_SEGMENT_ALIGN page size of zero\n", &where);
  }
  data_segment_record &seg = st.segment;
  seg.relro = 1;
  uint64_t value = align_up(st.dot, maxpagesize);
  if (seg.phase == exp_seg_relro_adjust) {
    // While the relro end is being adjusted, the start is whatever base the record holds at that
    // time; it is not computed from the counter again.
    value = seg.base;
  } else if (seg.phase == exp_seg_adjust) {
    // Uses common pages to shorten the gap. With `.` at 0x11234, a maximum of 0x10000 and a common
    // size of 0x1000, the aligned 0x20000 gains 0x12233 & 0xf000 = 0x2000 and becomes 0x22000. The
    // mask requires both sizes to be powers of two.
    if (commonpagesize < maxpagesize) value += (st.dot + commonpagesize - 1) & (maxpagesize - commonpagesize);
  } else {
    // Without relro the offset within the page is kept: `.` at 0x11234 with 0x1000 pages gives
    // 0x12000 + 0x234 = 0x12234. File contents can then continue without padding while the address
    // moves to a new page.
    if (!st.hooks.relro) value += st.dot & (maxpagesize - 1);
    if (seg.phase == exp_seg_none) {
      // The first evaluation stores the base and page sizes and opens the sequence align_seen,
      // relro_seen, end_seen. The relro_end and end functions accept their first call only from
      // these states.
      seg.phase = exp_seg_align_seen;
      seg.base = value;
      seg.maxpagesize = seg.relropagesize = maxpagesize;
      seg.commonpagesize = commonpagesize;
      seg.relro_end = 0;
    } else if (seg.phase != exp_seg_done) {
      // A further call while the sequence is still open is invalid; after exp_seg_done the value
      // is simply computed again.
      return invalid();
    }
  }
  return expr_result{value, nullptr, abs_section(), true};
}

expr_result evaluator::data_segment_relro_end(const expr_node *, expr_result exp, expr_result offset) {
  if (st.phase == lang_first_phase || st.section != abs_section()) return invalid();
  data_segment_record &seg = st.segment;
  seg.relro = 2;
  seg.relro_offset = offset.value;
  uint64_t value = exp.value;
  if (seg.phase == exp_seg_align_seen || seg.phase == exp_seg_relro_adjust) {
    // The relro area ends `offset` bytes beyond exp. In the adjust and done phases the recorded
    // end is kept and exp is returned as it is.
    seg.relro_end = exp.value + offset.value;
    // A relro page size of 0 or 1 asks for no rounding.
    if (seg.phase == exp_seg_relro_adjust && seg.relropagesize > 1 && seg.relro_end % seg.relropagesize != 0) {
      // Moves the end up to a page boundary and takes the offset off again: exp 0x13f10 with
      // offset 0x18 ends at 0x13f28, which rounds to 0x14000, so the result is 0x13fe8.
      seg.relro_end = align_up(seg.relro_end, seg.relropagesize);
      value = seg.relro_end - offset.value;
    }
    if (seg.phase == exp_seg_align_seen) seg.phase = exp_seg_relro_seen;
  } else if (seg.phase != exp_seg_adjust && seg.phase != exp_seg_done) {
    return invalid();
  }
  return expr_result{value, nullptr, abs_section(), true};
}

expr_result evaluator::data_segment_end(expr_result x) {
  if (st.phase == lang_first_phase || st.section != abs_section()) return invalid();
  data_segment_record &seg = st.segment;
  // Works with or without a DATA_SEGMENT_RELRO_END in between. The end is recorded once; in the
  // adjust and done phases the operand passes through and the record is left alone.
  if (seg.phase == exp_seg_align_seen || seg.phase == exp_seg_relro_seen) {
    seg.phase = exp_seg_end_seen;
    seg.end = x.value;
  } else if (seg.phase != exp_seg_relro_adjust && seg.phase != exp_seg_adjust && seg.phase != exp_seg_done) {
    return invalid();
  }
  return x;
}

// Both operands are already evaluated, also for && and ||, so there is no short circuit and one
// invalid side makes the whole result invalid.
expr_result evaluator::binary(const expr_node *node, expr_result left, expr_result right) {
  if (!left.valid || !right.valid) return invalid();
  if (node->code == DATA_SEGMENT_ALIGN) return data_segment_align(node, left, right);
  if (node->code == DATA_SEGMENT_RELRO_END) return data_segment_relro_end(node, left, right);
  expr_result r = right;
  r.digits = nullptr;
  // Offsets into two different sections have no common base, so both become addresses. If one side
  // is a plain number, the section of the other is kept.
  if (r.section != nullptr && left.section != nullptr && r.section != left.section) {
    make_abs(left);
    make_abs(r);
  } else if (r.section == nullptr) {
    r.section = left.section;
    // This null lets the test after the switch tell section + number from two offsets into the
    // same section.
    left.section = nullptr;  // one operand was a plain number
  }
  uint64_t a = left.value, b = right.value;
  bool arithmetic = true;
  switch (node->code) {
    case '+': r.value = a + b; break;
    case '-': r.value = a - b; break;
    case '*': r.value = a * b; break;
    // The count is masked to 0..63 because a shift by 64 or more is undefined in C++; a shift by
    // 65 thus acts as a shift by 1.
    case LSHIFT: r.value = a << (b & 63); break;
    case RSHIFT: r.value = a >> (b & 63); break;
    case '&': r.value = a & b; break;
    case '^': r.value = a ^ b; break;
    case '|': r.value = a | b; break;
    case '/':
    case '%':
      if (b == 0) {
        r.value = 0;
        // In the mark phase sizes may still read as 0, so a zero divisor quietly gives 0 there and
        // is an error in the other phases.
        if (st.phase != lang_mark_phase) {
          script_location where = where_of(node);
          report_message(ctx.messages, node->code == '%' ? "%F%P:%pS %% by zero\n" : "%F%P:%pS / by zero\n", &where);
        }
      } else if ((int64_t)b == -1) {
        r.value = node->code == '/' ? -a : 0;
      } else {
        r.value = node->code == '/' ? (uint64_t)((int64_t)a / (int64_t)b) : (uint64_t)((int64_t)a % (int64_t)b);
      }
      break;
    default:
      arithmetic = false;
      switch (node->code) {
        // A comparison gives a plain 0 or 1 and drops the section, unlike MAX, MIN and ALIGN,
        // which return a value in the section chosen above.
        case EQ: r = plain(a == b); break;
        case NE: r = plain(a != b); break;
        case '<': r = plain(a < b); break;
        case '>': r = plain(a > b); break;
        case LE: r = plain(a <= b); break;
        case GE: r = plain(a >= b); break;
        case ANDAND: r = plain(a != 0 && b != 0); break;
        case OROR: r = plain(a != 0 || b != 0); break;
        case MAX_K: r.value = a > b ? a : b; break;
        case MIN_K: r.value = a < b ? a : b; break;
        case ALIGN_K: r.value = align_up(a, b); break;
        default: internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
      }
  }
  // The difference of two offsets into one section is a distance and no longer belongs to it: 0x40
  // - 0x10 is the number 0x30. For section + number the two sections differ here and the result
  // stays in the section. Two plain numbers also land here.
  if (arithmetic && left.section == r.section) r.section = plain_is_absolute() ? abs_section() : nullptr;
  return r;
}

// Post-order walk with an explicit stack; a ternary evaluates only the
// branch its condition picks.
expr_result evaluator::run(const expr_node *root) {
  // `stage` counts the operands already started, and `first` keeps the left value while the right
  // side is evaluated. Finished values go to `results`, where the parent picks them up.
  struct frame {
    const expr_node *node;
    int stage;
    expr_result first;
  };
  std::vector<frame> frames;
  std::vector<expr_result> results;
  frames.push_back({root, 0, {}});
  while (!frames.empty()) {
    // A push_back may move the frames and leave f dangling. The branches therefore update f first
    // and then push, and use the copied node pointer.
    frame &f = frames.back();
    const expr_node *node = f.node;
    switch (node->kind) {
      case EXPR_UNARY:
      case EXPR_ASSERT:
        if (f.stage++ == 0) {
          frames.push_back({node->unary.operand, 0, {}});
          continue;
        } else {
          expr_result operand = results.back();
          results.pop_back();
          if (node->kind == EXPR_UNARY) {
            results.push_back(unary(node, operand));
          } else {
            // An assertion is judged in the final phase alone, when addresses have settled, and
            // only on a valid operand. Its value is passed on either way.
            if (st.phase == lang_final_phase && operand.valid && operand.value == 0)
              report_message(ctx.messages, "%X%P: %s\n", node->assert_.message);
            results.push_back(operand);
          }
        }
        break;
      case EXPR_BINARY:
        if (f.stage == 0) {
          f.stage = 1;
          frames.push_back({node->binary.left, 0, {}});
          continue;
        }
        if (f.stage == 1) {
          f.first = results.back();
          results.pop_back();
          // The right side of SEGMENT_START is a name that must not be looked up as a symbol, so
          // the node is finished after its left operand.
          if (node->code == SEGMENT_START) {
            expr_result r = segment_start(node, f.first);
            frames.pop_back();
            results.push_back(r);
            continue;
          }
          f.stage = 2;
          frames.push_back({node->binary.right, 0, {}});
          continue;
        } else {
          expr_result right = results.back();
          results.pop_back();
          results.push_back(binary(node, f.first, right));
        }
        break;
      case EXPR_TERNARY:
        if (f.stage == 0) {
          f.stage = 1;
          frames.push_back({node->ternary.condition, 0, {}});
          continue;
        }
        if (f.stage == 1) {
          expr_result condition = results.back();
          results.pop_back();
          // Without a known condition neither branch is evaluated, so a fatal message or a segment
          // update in one of them cannot happen by mistake.
          if (!condition.valid) {
            frames.pop_back();
            results.push_back(invalid());
            continue;
          }
          f.stage = 2;
          frames.push_back({condition.value != 0 ? node->ternary.if_true : node->ternary.if_false, 0, {}});
          continue;
        }
        break;  // the chosen branch's result stays on the stack
      case EXPR_ASSIGN:
      case EXPR_PROVIDE:
      case EXPR_PROVIDED:
        // Assignments are handled by assign, which calls back here for the source side. One found
        // deeper in a tree is an internal error.
        internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
      default: results.push_back(leaf(node)); break;
    }
    frames.pop_back();
  }
  return results.back();
}

// Evaluates the source and stores it either in the location counter or, through the hook, in a
// symbol. The hook gets the tree as well, so it can tell an assignment from a PROVIDE, and
// ctx.expr.result holds the value afterwards.
void assign(script_context &ctx, const expr_node *tree) {
  expr_state &st = ctx.expr;
  evaluator ev{ctx, st};
  const char *destination = tree->assign.destination;
  if (strcmp(destination, ".") == 0) {
    script_location where = where_of(tree);
    if (tree->kind == EXPR_PROVIDE)
      report_message(ctx.messages, "%F%P:%pS can not PROVIDE assignment to location counter\n", &where);
    if (st.phase == lang_first_phase) {
      st.result = expr_result{0, nullptr, nullptr, false};
      return;
    }
    // Set for the duration of the evaluation alone: it makes an undefined symbol fatal in leaf
    // before the final phase.
    st.assigning_to_dot = true;
    expr_result r = ev.run(tree->assign.source);
    st.assigning_to_dot = false;
    st.result = r;
    if (r.valid) {
      // dotp is null when the tree is folded without a location counter, and there is then nothing
      // to advance.
      if (st.dotp == nullptr)
        report_message(ctx.messages, "%F%P:%pS assignment to location counter invalid outside of SECTIONS\n", &where);
      // From the assigning phase on the counter is no longer moved inside a section; an assignment
      // between sections still takes effect. The comparison relies on the order of the phase
      // values.
      if (st.phase >= lang_assigning_phase && st.section != abs_section()) return;
      // A plain number counts from the start of the current section: `. = 0x100` in a section at
      // 0x1000 moves to 0x1100, not to 0x100.
      uint64_t next = r.value + section_start(r.section != nullptr ? r.section : st.section);
      // Moving back is refused inside a section, where it would overlap contents already placed.
      // Outside, the counter may go down.
      if (next < st.dot && st.section != abs_section())
        report_message(ctx.messages, "%F%P:%pS cannot move location counter backwards (from %V to %V)\n", &where,
                       st.dot, next);
      st.dot = next;
      *st.dotp = next;
    } else if (st.phase != lang_mark_phase) {
      report_message(ctx.messages, "%F%P:%pS invalid assignment to location counter\n", &where);
    }
    return;
  }
  st.assign_name = destination;
  expr_result r = ev.run(tree->assign.source);
  st.assign_name = nullptr;
  // A plain number assigned to a symbol takes on the current section, so inside a section the
  // symbol is an offset from its start. An invalid result is handed to the hook too.
  if (r.valid && r.section == nullptr) r.section = st.section;
  st.result = r;
  if (st.hooks.assign_symbol != nullptr) st.hooks.assign_symbol(st.hooks.context, tree, r);
}

// Replaces an operation on literals by its value, writing into the same node so that pointers to
// it stay good. The caller must have checked that the operands are values.
expr_node *fold_if_constant(script_context &ctx, expr_node *node) {
  expr_state &st = ctx.expr;
  asection *saved_section = st.section;
  uint64_t saved_dot = st.dot;
  uint64_t *saved_dotp = st.dotp;
  // Folding can happen while a script is being parsed, with an evaluation context already in
  // place. The section, counter and counter pointer are swapped for neutral ones and put back
  // afterwards.
  st.section = abs_section();
  st.dot = 0;
  st.dotp = nullptr;
  evaluator ev{ctx, st};
  // The operands are values here, so no walk is needed.
  expr_result r;
  if (node->kind == EXPR_BINARY)
    r = ev.binary(node, ev.leaf(node->binary.left), ev.leaf(node->binary.right));
  else if (node->kind == EXPR_UNARY)
    r = ev.unary(node, ev.leaf(node->unary.operand));
  else
    r = ev.leaf(node->ternary.condition).value != 0 ? ev.leaf(node->ternary.if_true) : ev.leaf(node->ternary.if_false);
  st.section = saved_section;
  st.dot = saved_dot;
  st.dotp = saved_dotp;
  if (!r.valid) return node;
  // The operands share a union with the value, so they can be overwritten only now that the result
  // is computed. The section is dropped as well, and the folded node acts as a bare number.
  node->kind = EXPR_VALUE;
  node->code = INT;
  node->value.value = r.value;
  node->value.digits = nullptr;
  return node;
}

}  // namespace

expr_node *expr_new_int(script_context &ctx, uint64_t value) { return expr_new_bigint(ctx, value, nullptr); }

// `digits` is the written form of the literal, or null when there is none. The pointer is stored
// without a copy, so the text has to live as long as the tree.
expr_node *expr_new_bigint(script_context &ctx, uint64_t value, const char *digits) {
  expr_node *node = new_node(ctx, EXPR_VALUE, INT);
  node->value.value = value;
  node->value.digits = digits;
  return node;
}

expr_node *expr_new_section_value(script_context &ctx, asection *section, uint64_t value) {
  expr_node *node = new_node(ctx, EXPR_SECTION_VALUE, REL);
  node->section_value.section = section;
  node->section_value.value = value;
  return node;
}

expr_node *expr_new_binary(script_context &ctx, int code, expr_node *left, expr_node *right) {
  expr_node *node = new_node(ctx, EXPR_BINARY, code);
  copy_place(node, left);
  node->binary.left = left;
  node->binary.right = right;
  // ALIGN and the two data-segment operators are left for evaluation; the latter need the counter
  // and the segment record of that moment. SEGMENT_START is not folded either, as its right
  // operand is a name.
  if (is_value(left) && is_value(right) && code != ALIGN_K && code != DATA_SEGMENT_ALIGN &&
      code != DATA_SEGMENT_RELRO_END)
    return fold_if_constant(ctx, node);
  return node;
}

expr_node *expr_new_ternary(script_context &ctx, int code, expr_node *condition, expr_node *if_true,
                            expr_node *if_false) {
  expr_node *node = new_node(ctx, EXPR_TERNARY, code);
  copy_place(node, condition);
  node->ternary.condition = condition;
  node->ternary.if_true = if_true;
  node->ternary.if_false = if_false;
  // Both branches must be literals, not just the chosen one, since the fold reads its operands as
  // leaves.
  if (is_value(condition) && is_value(if_true) && is_value(if_false)) return fold_if_constant(ctx, node);
  return node;
}

expr_node *expr_new_unary(script_context &ctx, int code, expr_node *operand) {
  expr_node *node = new_node(ctx, EXPR_UNARY, code);
  copy_place(node, operand);
  node->unary.operand = operand;
  // ALIGN and NEXT read the location counter and DATA_SEGMENT_END updates the segment record, so
  // their results belong to the time of evaluation. ABSOLUTE is kept because a folded node has no
  // section: inside a section ABSOLUTE(0x100) would turn into an offset.
  if (is_value(operand) && code != ALIGN_K && code != DATA_SEGMENT_END && code != NEXT && code != ABSOLUTE)
    return fold_if_constant(ctx, node);
  return node;
}

// Serves symbols and the functions that take a name, such as SIZEOF and ADDR, told apart by code.
// The name is stored without a copy.
expr_node *expr_new_name(script_context &ctx, int code, const char *name) {
  expr_node *node = new_node(ctx, EXPR_NAME, code);
  node->name.name = name;
  return node;
}

namespace {
// Makes both assignments and PROVIDE nodes. Unlike the operator constructors it does no folding,
// because an assignment acts on the link each time it is evaluated.
expr_node *new_assignment(script_context &ctx, expr_class kind, const char *name, expr_node *source, bool hidden) {
  expr_node *node = new_node(ctx, kind, '=');
  copy_place(node, source);
  node->assign.destination = name;
  node->assign.source = source;
  node->assign.hidden = hidden;
  return node;
}
}  // namespace

expr_node *expr_new_assign(script_context &ctx, const char *name, expr_node *source, bool hidden) {
  return new_assignment(ctx, EXPR_ASSIGN, name, source, hidden);
}
expr_node *expr_new_provide(script_context &ctx, const char *name, expr_node *source, bool hidden) {
  return new_assignment(ctx, EXPR_PROVIDE, name, source, hidden);
}
expr_node *expr_new_defsym_assign(script_context &ctx, const char *name, expr_node *source) {
  return expr_new_assign(ctx, name, source, false);
}

expr_node *expr_new_assert(script_context &ctx, expr_node *condition, const char *message) {
  expr_node *node = new_node(ctx, EXPR_ASSERT, '!');
  copy_place(node, condition);
  node->assert_.operand = condition;
  node->assert_.message = message;
  return node;
}

// The result is left in ctx.expr.result, where the next fold overwrites it, so callers read it at
// once. A null tree gives an invalid result. The caller has set the section and counter
// beforehand.
void expr_fold(script_context &ctx, const expr_node *tree) {
  if (tree == nullptr) {
    ctx.expr.result = expr_result{0, nullptr, nullptr, false};
    return;
  }
  if (tree->kind == EXPR_ASSIGN || tree->kind == EXPR_PROVIDE || tree->kind == EXPR_PROVIDED) {
    assign(ctx, tree);
    return;
  }
  evaluator ev{ctx, ctx.expr};
  ctx.expr.result = ev.run(tree);
}

// `dot` serves both ways: its value is the starting counter, and an assignment to `.` in the tree
// writes the new one back. The pointer stays in the state after the return, until another fold
// replaces it.
void expr_fold_with_dot(script_context &ctx, const expr_node *tree, lang_output_section_statement_type *os,
                        asection *section, uint64_t *dot) {
  ctx.expr.rel_from_abs = false;
  ctx.expr.dot = *dot;
  ctx.expr.dotp = dot;
  ctx.expr.section = section;
  ctx.expr.os = os;
  expr_fold(ctx, tree);
}

// For expressions evaluated apart from any position: `.` reads as 0, an assignment to it is
// reported, and the section is the absolute one.
void expr_fold_no_dot(script_context &ctx, const expr_node *tree, lang_output_section_statement_type *os) {
  ctx.expr.rel_from_abs = false;
  ctx.expr.dot = 0;
  ctx.expr.dotp = nullptr;
  ctx.expr.section = abs_section();
  ctx.expr.os = os;
  expr_fold(ctx, tree);
}

namespace {
// A null purpose asks for silence, leaving the caller with its default. The mark phase is silent
// too, since values may be missing there that become known later.
void nonconstant(script_context &ctx, const expr_node *tree, const char *purpose) {
  if (purpose == nullptr || ctx.expr.phase == lang_mark_phase) return;
  script_location where = where_of(tree);
  report_message(ctx.messages, "%F%P:%pS: nonconstant expression for %s\n", &where, purpose);
}
}  // namespace

// Returns the raw value without the start of its section, so a symbol defined in a section gives
// its offset; expr_eval_address adds the start.
uint64_t expr_eval_int(script_context &ctx, const expr_node *tree, lang_output_section_statement_type *os,
                       uint64_t default_value, const char *purpose) {
  if (tree == nullptr) return default_value;
  expr_fold_no_dot(ctx, tree, os);
  if (ctx.expr.result.valid) return ctx.expr.result.value;
  nonconstant(ctx, tree, purpose);
  return default_value;
}

// Turns an alignment into its power of two, rounding up: 16 gives 4 and 24 gives 5. -1 stands for
// no alignment, be it a missing tree, a nonconstant one or the value below.
int expr_eval_power(script_context &ctx, const expr_node *tree, lang_output_section_statement_type *os,
                    const char *purpose) {
  if (tree == nullptr) return -1;
  expr_fold_no_dot(ctx, tree, os);
  if (!ctx.expr.result.valid) {
    nonconstant(ctx, tree, purpose);
    return -1;
  }
  uint64_t value = ctx.expr.result.value;
  // An all-ones value, what -1 evaluates to, means none as well; log2ceil would otherwise turn it
  // into 64.
  if (value == ~(uint64_t)0) return -1;
  return (int)log2ceil(value);
}

// A literal with digits gives a fill as long as it was written; a computed value gives four bytes.
// The default is returned as the same pointer, while a new fill comes from the obstack.
fill_type *expr_eval_fill(script_context &ctx, const expr_node *tree, fill_type *default_fill, const char *purpose) {
  if (tree == nullptr) return default_fill;
  expr_fold_no_dot(ctx, tree, nullptr);
  if (!ctx.expr.result.valid) {
    nonconstant(ctx, tree, purpose);
    return default_fill;
  }
  const char *digits = ctx.expr.result.digits;
  fill_type *fill;
  if (digits != nullptr && *digits != '\0') {
    size_t count = strlen(digits);
    // Two hex digits make a byte, rounded up. `abc` has three digits and needs two bytes: the
    // nibble index starts at 1, and the bytes become 0a bc.
    size_t size = (count + 1) / 2;
    fill = static_cast<fill_type *>(lang_obstack_alloc(ctx, sizeof(fill_type) + size));
    fill->size = size;
    size_t nibble = count % 2;  // an odd count starts with a zero nibble
    memset(fill->data, 0, size);
    for (size_t i = 0; i < count; ++i, ++nibble) {
      char c = digits[i];
      // Setting bit 0x20 maps upper-case letters to lower case, so A and a both give 10. The
      // digits must be hexadecimal without a prefix.
      unsigned v = c <= '9' ? (unsigned)(c - '0') : (unsigned)((c | 0x20) - 'a' + 10);
      fill->data[nibble / 2] |= (unsigned char)(nibble % 2 == 0 ? v << 4 : v);
    }
  } else {
    fill = static_cast<fill_type *>(lang_obstack_alloc(ctx, sizeof(fill_type) + 4));
    fill->size = 4;
    uint64_t v = ctx.expr.result.value;
    // The low 32 bits are stored with the highest byte first, whatever the target's byte order:
    // 0x1234 becomes 00 00 12 34.
    for (int i = 0; i < 4; ++i) fill->data[i] = (unsigned char)(v >> (24 - 8 * i));
  }
  return fill;
}

uint64_t expr_eval_address(script_context &ctx, const expr_node *tree, uint64_t default_value, const char *purpose) {
  if (tree == nullptr) return default_value;
  expr_fold_no_dot(ctx, tree, nullptr);
  // The section start is added so that the caller gets an address even when the expression names a
  // symbol that lies in a section.
  if (ctx.expr.result.valid) return ctx.expr.result.value + section_start(ctx.expr.result.section);
  nonconstant(ctx, tree, purpose);
  return default_value;
}

// Printing.

namespace {
struct token_text {
  int code;
  const char *text;
};
// Covers the token codes that are not characters themselves. Operators such as + and * have their
// character as code and need no row.
const token_text token_texts[] = {
    {INT, "int"}, {NAME, "NAME"}, {PLUSEQ, "+="}, {MINUSEQ, "-="}, {MULTEQ, "*="}, {DIVEQ, "/="},
    {LSHIFTEQ, "<<="}, {RSHIFTEQ, ">>="}, {ANDEQ, "&="}, {OREQ, "|="}, {XOREQ, "^="}, {OROR, "||"},
    {ANDAND, "&&"}, {EQ, "=="}, {NE, "!="}, {LE, "<="}, {GE, ">="}, {LSHIFT, "<<"}, {RSHIFT, ">>"},
    {LOG2CEIL, "LOG2CEIL"}, {ALIGN_K, "ALIGN"}, {BLOCK, "BLOCK"}, {QUAD, "QUAD"}, {SQUAD, "SQUAD"},
    {LONG, "LONG"}, {SHORT, "SHORT"}, {BYTE, "BYTE"}, {SECTIONS, "SECTIONS"}, {SIZEOF_HEADERS, "SIZEOF_HEADERS"},
    {MEMORY, "MEMORY"}, {DEFINED, "DEFINED"}, {TARGET_K, "TARGET"}, {SEARCH_DIR, "SEARCH_DIR"}, {MAP, "MAP"},
    {ENTRY, "ENTRY"}, {NEXT, "NEXT"}, {ALIGNOF, "ALIGNOF"}, {SIZEOF, "SIZEOF"}, {ADDR, "ADDR"},
    {LOADADDR, "LOADADDR"}, {CONSTANT, "CONSTANT"}, {ABSOLUTE, "ABSOLUTE"}, {MAX_K, "MAX"}, {MIN_K, "MIN"},
    {ASSERT_K, "ASSERT"}, {REL, "relocatable"}, {DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"},
    {DATA_SEGMENT_RELRO_END, "DATA_SEGMENT_RELRO_END"}, {DATA_SEGMENT_END, "DATA_SEGMENT_END"},
    {ORIGIN, "ORIGIN"}, {LENGTH, "LENGTH"}, {SEGMENT_START, "SEGMENT_START"},
};
}  // namespace

void expr_print_token(FILE *stream, int code, bool infix) {
  for (const token_text &t : token_texts)
    if (t.code == code) {
      if (infix) fprintf(stream, " %s ", t.text);
      else fputs(t.text, stream);
      return;
    }
  // Codes above 126 cannot be printed as a character, so one without a row is shown by its number.
  if (code > 126) {
    fprintf(stream, "<code %d>", code);
    return;
  }
  if (infix) fprintf(stream, " %c ", code);
  else putc(code, stream);
}

// Prints without recursion, so the depth of a tree does not use up the call stack. Parts printed
// at once go straight to the stream; the rest is pushed in reverse, because the last item pushed
// is printed first.
void expr_print_to(script_context &ctx, FILE *stream, const expr_node *tree) {
  // Items to print, last first: a node, a literal text, or an infix token.
  struct item {
    const expr_node *node;
    const char *text;
    int token;
  };
  std::vector<item> todo;
  todo.push_back({tree, nullptr, 0});
  while (!todo.empty()) {
    // Taken by value, since pushing the children of this item can move the vector's storage.
    item it = todo.back();
    todo.pop_back();
    if (it.text != nullptr) {
      fputs(it.text, stream);
      continue;
    }
    if (it.token != 0) {
      expr_print_token(stream, it.token, true);
      continue;
    }
    const expr_node *n = it.node;
    if (n == nullptr) {
      fputs("NULL TREE\n", stream);
      continue;
    }
    auto push_node = [&](const expr_node *x) { todo.push_back({x, nullptr, 0}); };
    auto push_text = [&](const char *x) { todo.push_back({nullptr, x, 0}); };
    switch (n->kind) {
      case EXPR_BINARY:
        if (n->code == ALIGN_K || n->code == DATA_SEGMENT_ALIGN || n->code == DATA_SEGMENT_RELRO_END ||
            n->code == MAX_K || n->code == MIN_K) {
          expr_print_token(stream, n->code, false);
          fputs(" (", stream);
          push_text(")");
          push_node(n->binary.right);
          push_text(", ");
          push_node(n->binary.left);
        } else if (n->code == SEGMENT_START) {
          expr_print_token(stream, n->code, false);
          fprintf(stream, " (\"%s\", ", n->binary.right->name.name);
          push_text(")");
          push_node(n->binary.left);
        } else {
          // Infix operations are parenthesised without regard to precedence, so the output shows
          // how the script was grouped: a + b * c prints as (a + (b * c)).
          fputs("(", stream);
          push_text(")");
          push_node(n->binary.right);
          todo.push_back({nullptr, nullptr, n->code});
          push_node(n->binary.left);
        }
        break;
      case EXPR_TERNARY:
        // Pushed from last to first, so the output reads condition?if_true:if_false, without
        // parentheses.
        push_node(n->ternary.if_false);
        push_text(":");
        push_node(n->ternary.if_true);
        push_text("?");
        push_node(n->ternary.condition);
        break;
      case EXPR_UNARY:
        expr_print_token(stream, n->code, false);
        fputs(" (", stream);
        push_text(")");
        push_node(n->unary.operand);
        break;
      case EXPR_NAME:
        if (n->code == NAME) {
          fputs(n->name.name, stream);
        } else {
          expr_print_token(stream, n->code, false);
          // A name operator without an argument, as SIZEOF_HEADERS can be, prints its keyword
          // alone.
          if (n->name.name != nullptr) fprintf(stream, " (%s)", n->name.name);
        }
        break;
      case EXPR_ASSIGN:
        fputs(n->assign.destination, stream);
        expr_print_token(stream, n->code, true);
        push_node(n->assign.source);
        break;
      case EXPR_PROVIDE:
      case EXPR_PROVIDED:
        fprintf(stream, "PROVIDE (%s = ", n->assign.destination);
        push_text(")");
        push_node(n->assign.source);
        break;
      case EXPR_VALUE: report_to_file(ctx.messages, stream, "0x%V", n->value.value); break;
      case EXPR_ASSERT:
        fputs("ASSERT (", stream);
        todo.push_back({nullptr, ")", 0});
        // The message text lives as long as the tree.
        todo.push_back({nullptr, n->assert_.message, 0});
        push_text(", ");
        push_node(n->assert_.operand);
        break;
      case EXPR_SECTION_VALUE: {
        const asection *s = n->section_value.section;
        // The file name is put in front when the section has an owner with one; otherwise the
        // section name and offset stand by themselves.
        if (s->owner != nullptr && s->owner->filename != nullptr) fprintf(stream, "%s:", s->owner->filename);
        fprintf(stream, "%s+0x%" PRIx64, s->name, n->section_value.value);
        break;
      }
    }
  }
}

void expr_print(script_context &ctx, const expr_node *tree) {
  // Output goes to the link map if one is open, else to the error stream.
  expr_print_to(ctx, ctx.messages.map_file != nullptr ? ctx.messages.map_file : ctx.messages.error_stream, tree);
}
