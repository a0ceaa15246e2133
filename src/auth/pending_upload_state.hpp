// Managed state of the pending uploads: upload token -> pending file.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/guarded.hpp"

namespace quorin::uploads {

struct PendingUpload;  // defined by the uploads module

struct PendingUploadState {
  std::shared_ptr<Guarded<std::map<std::string, std::shared_ptr<PendingUpload>>>> uploads =
      std::make_shared<Guarded<std::map<std::string, std::shared_ptr<PendingUpload>>>>();
};

}  // namespace quorin::uploads
