/*
 * Holds the state all threads share and the routines that reach every session: creating it with
 * its dot directory and instance lock, registering sessions in the viewer or producer list,
 * broadcasting one text to a list, and streaming the dot directory to a new viewer. Each
 * ClientList has its own mutex. A viewer's listing starts in add_client after the list lock is
 * released and continues in parts through the session's when_drained callback; the callbacks
 * holding the Listing keep it alive.
 */
#include "state.hpp"

#include <algorithm>

#include "dirs.hpp"
#include "dot_watch.hpp"
#include "log.hpp"
#include "protocol.hpp"

namespace tav {

namespace {

// Takes the list's lock itself, so it must not be called while that lock is held.
std::string debug_list(ClientList& list) {
  std::lock_guard lock(list.mutex);
  std::string out = "[";
  for (std::size_t i = 0; i < list.handles.size(); ++i) {
    if (i) out += ", ";
    out += list.handles[i].debug();
  }
  return out + "]";
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

Result<std::shared_ptr<TavDots>> TavDots::create(Args args) {
  std::filesystem::path dir = args.dotdir ? std::filesystem::path(*args.dotdir) : default_dot_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ErrorReport(os_reason(ec)).context("Failed to create dot directory");

  bool exit_on_socket_close = args.dot_file.has_value() || args.open;
  std::string port = std::to_string(args.port);
  std::string id = "tavdots-" + args.address + "-" + port;
  auto lock = InstanceLock::take(id);
  if (!lock) return lock.error();
  log().info("Instance {} is single: {}", id, lock->is_single() ? "true" : "false");

  auto dots = std::make_shared<TavDots>(std::move(lock.value()));
  dots->tavdot_path = dir;
  dots->http_address = "http://" + args.address + ":" + port;
  dots->id = std::move(id);
  dots->exit_on_socket_close = exit_on_socket_close;
  // args is moved last, after every field derived from it has been set.
  dots->args = std::move(args);

  return dots;
}

void TavDots::add_client(const SessionHandle& client, ClientType client_type) {
  TraceSpan span("add_client", [&] {
    return "self=" + debug() + " client=" + client.debug() +
           " client_type=" + std::string(debug_string(client_type));
  });
  {
    ClientList& list = client_type == ClientType::Snapshot ? snapshot_clients : viewer_clients;
    std::lock_guard lock(list.mutex);
    log().info("{} Client added: {}", debug_string(client_type), client.debug());
    list.handles.push_back(client);
  }
  // Runs after the block has released the list lock, so reading the dot files does not hold the
  // list's mutex.
  if (client_type == ClientType::Viewer) list_dots(*this, client);
}

void TavDots::remove_client(const SessionHandle& addr) {
  TraceSpan span("remove_client", [&] { return "self=" + debug() + " addr=" + addr.debug(); });
  log().info("Client removed: {}", addr.debug());
  // The handle does not record its list, so both lists are searched; handles compare by id. The
  // locks are taken snapshot first, then viewer.
  std::lock_guard snapshot_lock(snapshot_clients.mutex);
  std::erase(snapshot_clients.handles, addr);
  std::lock_guard viewer_lock(viewer_clients.mutex);
  std::erase(viewer_clients.handles, addr);
  if (exit_on_socket_close && viewer_clients.handles.empty()) {
    log().info("No more clients, exiting");
    flush_log();
    // std::_Exit runs no destructors and flushes nothing, hence flush_log just before it.
    std::_Exit(0);
  }
}

std::string TavDots::debug() {
  std::string watcher;
  {
    std::lock_guard lock(dot_watcher_mutex);
    watcher = dot_watcher ? "Some(DirWatcher)" : "None";
  }
  return "TavDots { tavdot_path: " + in_quotes(tavdot_path.string()) +
         ", viewer_clients: " + debug_list(viewer_clients) +
         ", snapshot_clients: " + debug_list(snapshot_clients) + ", dot_watcher: " + watcher +
         ", args: " + debug_string(args) + ", id: " + in_quotes(id) +
         ", http_address: " + in_quotes(http_address) +
         ", exit_on_socket_close: " + (exit_on_socket_close ? "true" : "false") + " }";
}

void send_to_clients(TavDots& dots, const std::string& text, ClientType client_type) {
  ClientList& list =
      client_type == ClientType::Snapshot ? dots.snapshot_clients : dots.viewer_clients;
  // One shared copy of the text is queued on every session instead of a copy each.
  auto message = std::make_shared<const std::string>(text);
  // Held while queueing so that every session sees broadcasts in one order.
  std::lock_guard lock(list.mutex);
  for (const auto& handle : list.handles) handle.send(message);
}

namespace {

/// A listing in progress: the files in the order they are sent.
struct Listing {
  std::shared_ptr<TavDots> dots;
  SessionHandle client;
  std::vector<DotEntry> entries;
  std::size_t next = 0;
};

/// Sends the next part of a listing; the part after is made once this one
/// has nearly been written, so a large listing reaches the page as it is
/// read, and no more of it waits in memory than one part.
void send_listing_part(const std::shared_ptr<Listing>& listing) {
  // A part stops once at least 1 << 20 bytes (1048576) of encoded messages are queued; the file
  // that crosses the limit is still sent whole, so a part can exceed it. Unreadable and empty
  // files are skipped and do not count.
  constexpr std::size_t kPartBytes = 1 << 20;
  std::size_t sent = 0;
  auto& entries = listing->entries;
  while (listing->next < entries.size() && sent < kPartBytes) {
    // next advances before the read, so a skipped file is not retried by the following part.
    const DotEntry& entry = entries[listing->next++];
    auto text = read_text_file(entry.path, listing->dots->args.max_dot_size);
    if (!text) {
      log().error("===>Error reading file: {}: {}", entry.path.string(), text.error().display());
      continue;
    }
    if (text->empty()) {
      log().error("===>Empty file: {}", entry.path.string());
      continue;
    }
    auto name = dot_name(listing->dots->tavdot_path, entry.path);
    log().debug("Sending `{}` to client: {}", name, listing->client.debug());
    auto message = std::make_shared<const std::string>(
        encode_new_dot(name, text.value(), entry.creation_time));
    sent += message->size();
    listing->client.send(std::move(message));
  }
  if (listing->next < entries.size()) {
    // The lambda's copy of the pointer keeps the Listing alive; if the session has ended the work
    // is dropped and the Listing freed.
    listing->client.when_drained([listing] { send_listing_part(listing); });
  }
}

}  // namespace

void list_dots(TavDots& dots, const SessionHandle& client) {
  log().debug("Listing dot files in {}", dots.tavdot_path.string());
  // shared_from_this needs TavDots to be owned by a shared_ptr, as create makes it.
  auto listing = std::make_shared<Listing>(Listing{dots.shared_from_this(), client, {}, 0});
  collect_dot_files(dots.tavdot_path, listing->entries);
  // A stable sort keeps the collected order among files with equal creation times.
  std::stable_sort(listing->entries.begin(), listing->entries.end(),
                   [](const DotEntry& a, const DotEntry& b) {
                     return a.creation_time < b.creation_time;
                   });
  send_listing_part(listing);
}

}  // namespace tav
