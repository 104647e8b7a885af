/*
 * Queues an owned copy of each chunk, because the caller's bytes may be gone before it runs.
 */
#include <string>

#include "grille/application.h"
#include "grille/textview.h"

namespace grille {

int TextViewWriter::Write(std::string_view chunk) {
  std::string copy(chunk);
  auto view = view_;
  app_->QueueUpdateDraw([view, copy = std::move(copy)] { view->Write(copy); });
  return static_cast<int>(chunk.size());
}

}  // namespace grille
