// Finding the card on a reader's field through the library: Type A first (request with
// WUPA, anticollision, select, and RATS for a CPU card when asked to activate), then
// Type B (request, and ATTRIB when asked to activate).
#pragma once

#include <optional>

#include "pcsc/CardOnField.h"
#include "pcsc/ReaderLink.h"

namespace krdx::pcsc {

enum class Activation { kLookOnly, kActivate };

std::optional<CardOnField> FindTypeA(ReaderLink& link, Activation activation);
std::optional<CardOnField> FindTypeB(ReaderLink& link, Activation activation);
std::optional<CardOnField> FindCard(ReaderLink& link, Activation activation);

}  // namespace krdx::pcsc
