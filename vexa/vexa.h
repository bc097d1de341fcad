// The object-file library: every public record and entry point.
#pragma once

#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/hash.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"
#include "vexa/types.h"
