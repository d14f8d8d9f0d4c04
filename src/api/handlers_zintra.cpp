/*
 * Unpacks a route's body call into the Zintra import's arguments.
 */
#include "api/handlers_zintra.h"

#include "api/zintra_upload.h"

namespace zx::api {

http::ApiResponse library_zintra_route(BodyCall& call) {
  // Precondition: call.upload is set, as it is dereferenced here.
  return handle_library_zintra(call.presenter, call.context, *call.upload);
}

}  // namespace zx::api
