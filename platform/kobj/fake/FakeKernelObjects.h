// Kernel objects inside one test: named objects and blocks live in maps, so
// a test can hold a name, release it, or share a block between two objects
// without touching the machine's namespaces.
#pragma once

#include "platform/kobj/IKernelObjects.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace brplatform {

// Keeps the held names and the blocks in one State behind one lock. The State is shared with each
// Held object, so a test may destroy this object before the names it handed out. The four public
// sets are read under that lock but can be changed without it, so fill them before other threads
// start.
class FakeKernelObjects final : public IKernelObjects {
public:
    // Names for which create reports AccessDenied or Failed, block names
    // that are refused (as a planted block would be; the writer replaces
    // them), and block names that not even the writer can replace.
    std::set<std::string> deniedNames;
    std::set<std::string> failingNames;
    std::set<std::string> refusedBlocks;
    std::set<std::string> lockedBlocks;

    CreateResult createNamedObject(const std::string& name,
                                   std::unique_ptr<IHeldObject>& held,
                                   std::string* reason = nullptr) override
    {
        // Must come before the lock: if held still owns a name, its destructor takes the same
        // non-recursive mutex and would deadlock. It also means that asking again for a name
        // through its own holder releases it first and returns Created.
        held.reset();
        std::lock_guard<std::mutex> g(state_->lock);
        if (deniedNames.count(name) || failingNames.count(name)) {
            if (reason)
                *reason = "the named object " + name + " is not this user's own";
            // A name in both sets is reported as AccessDenied.
            return deniedNames.count(name) ? CreateResult::AccessDenied : CreateResult::Failed;
        }
        if (state_->heldNames.count(name))
            return CreateResult::AlreadyExists;
        state_->heldNames.insert(name);
        held.reset(new Held(state_, name));
        return CreateResult::Created;
    }

    std::unique_ptr<ISharedBlock> openOrCreateBlock(const std::string& name,
                                                    std::size_t size) override
    {
        std::lock_guard<std::mutex> g(state_->lock);
        if (refusedBlocks.count(name))
            return nullptr;
        // Looking up an unknown name adds a null pointer, and that null is what marks the block as
        // new.
        auto& bytes = state_->blocks[name];
        const bool created = !bytes;
        if (created)
            bytes = std::make_shared<std::vector<char>>(size, 0);
        // A block made with 16 bytes refuses a request for 32; a request for 8 gets the whole
        // block, and its size() says 16.
        if (bytes->size() < size)
            return nullptr;
        return std::unique_ptr<ISharedBlock>(new Block(bytes, created));
    }

    std::unique_ptr<ISharedBlock> openOrCreateOwnBlock(const std::string& name, std::size_t size,
                                                       std::string& reason) override
    {
        {
            // This inner scope releases the lock before openOrCreateBlock, which takes it itself.
            std::lock_guard<std::mutex> g(state_->lock);
            if (lockedBlocks.count(name)) {
                reason = "the status block " + name + " is not this user's own and cannot be replaced";
                return nullptr;
            }
            // Lifts the refusal for good, so readers can open the block from now on, and drops the
            // old bytes so that the writer gets a new, zero-filled one.
            if (refusedBlocks.erase(name))
                state_->blocks.erase(name);
        }
        return openOrCreateBlock(name, size);
    }

    bool isHeld(const std::string& name) const
    {
        std::lock_guard<std::mutex> g(state_->lock);
        return state_->heldNames.count(name) != 0;
    }

private:
    struct State {
        mutable std::mutex lock;
        std::set<std::string> heldNames;
        std::map<std::string, std::shared_ptr<std::vector<char>>> blocks;
    };

    class Held final : public IHeldObject {
    public:
        Held(std::shared_ptr<State> s, std::string n) : state_(std::move(s)), name_(std::move(n)) {}
        ~Held() override
        {
            std::lock_guard<std::mutex> g(state_->lock);
            state_->heldNames.erase(name_);
        }

    private:
        // Keeps the lock and the name set alive until the destructor has used them.
        std::shared_ptr<State> state_;
        std::string name_;
    };

    class Block final : public ISharedBlock {
    public:
        Block(std::shared_ptr<std::vector<char>> b, bool created) : bytes_(std::move(b)), created_(created) {}
        char* data() override { return bytes_->data(); }
        const char* constData() const override { return bytes_->data(); }
        std::size_t size() const override { return bytes_->size(); }
        bool created() const override { return created_; }

    private:
        // Shared with the map and with other Blocks of the same name: a write through one is seen
        // by the others, and the bytes outlast the removal of the map entry.
        std::shared_ptr<std::vector<char>> bytes_;
        bool created_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace brplatform
