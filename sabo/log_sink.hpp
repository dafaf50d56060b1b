#pragma once
// The engine's events as log records of the flat store: the sink of every mirror it opens.
#include "corvanta/events.hpp"

namespace sabo {

class LogSink final : public corvanta::events::EventSink {
  public:
    void emit(corvanta::events::StorageEvent event) override;
};

}  // namespace sabo
