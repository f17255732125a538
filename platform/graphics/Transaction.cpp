/*
 * Copies changed layer nodes from their model state to their committed state, at once outside a
 * transaction or together at the outermost commit. Each thread has its own depth and list of
 * changed nodes, which need no lock. The nodes themselves are guarded by layerTreeMutex: commit()
 * takes it, while markChangedLocked leaves that to its caller.
 */
#include "platform/graphics/Transaction.h"

#include "platform/graphics/LayerNode.h"

#include <algorithm>
#include <atomic>

namespace orvane::platform::graphics {
namespace {

std::atomic<std::uint64_t> commitCounter{0};

struct ThreadTransaction {
    int depth = 0;
    bool disableActions = false;
    std::vector<std::shared_ptr<Layer::Node>> changed;
};

ThreadTransaction& current() {
    thread_local ThreadTransaction transaction;
    return transaction;
}

void commitLocked(Layer::Node& node) {
    node.committed = node.model;
    // The counter is shared by all nodes, so no two commits get the same version: three nodes
    // committed after 10 get 11, 12 and 13.
    node.committedVersion = ++commitCounter;
}

}  // namespace

std::mutex& layerTreeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::uint64_t layerCommitCount() { return commitCounter.load(); }

void markChangedLocked(const std::shared_ptr<Layer::Node>& node) {
    ThreadTransaction& transaction = current();
    if (transaction.depth == 0) {
        commitLocked(*node);
        return;
    }
    // A transaction touches a handful of layers: a linear look is the cheapest set.
    if (std::find(transaction.changed.begin(), transaction.changed.end(), node) == transaction.changed.end()) {
        transaction.changed.push_back(node);
    }
}

void Transaction::begin() { ++current().depth; }

void Transaction::commit() {
    ThreadTransaction& transaction = current();
    if (transaction.depth == 0) return;
    // Only the outermost commit goes on: after two begins the first call lowers the depth to 1 and
    // returns.
    if (--transaction.depth > 0) return;
    auto changed = std::move(transaction.changed);
    transaction.changed.clear();
    transaction.disableActions = false;
    // One lock spans the whole list, so whoever reads under it sees all of the changes or none.
    // The mutex is not recursive: never commit while holding it.
    std::lock_guard lock(layerTreeMutex());
    for (const auto& node : changed) commitLocked(*node);
}

void Transaction::flush() {
    // Changes outside a transaction are committed as they are made; nothing waits here.
}

void Transaction::setDisableActions(bool disable) { current().disableActions = disable; }
bool Transaction::disableActions() { return current().disableActions; }

Transaction::Scope::Scope(bool disableActions) {
    begin();
    setDisableActions(disableActions);
}
Transaction::Scope::~Scope() { commit(); }

}  // namespace orvane::platform::graphics
