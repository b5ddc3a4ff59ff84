// The indexing service: the service class that the service wrapper drives.
// Its start, stop and command 1 (the reload of the indexed extensions) go to
// the index manager; every other command is ignored. All its operations run
// on the main thread.
#pragma once

#include "service/CIndexMgr.h"
#include "service/ServiceBase.h"

#include <QCoreApplication>

#include <memory>

class CMemeryShare;

class CIndexService : public Service<QCoreApplication> {
public:
    // app is main's application object, which must outlive the service.
    // Constructing the index manager opens the settings-and-log store.
    CIndexService(QCoreApplication* app, int argc, char** argv);
    ~CIndexService() override;

protected:
    bool start() override;
    void stop() override;
    void processCommand(int code) override;
    // The application object already exists: main made it.
    void createApplication(int& argc, char** argv) override;
    int executeApplication() override;

private:
    CIndexMgr indexMgr;
    // The status block, made ours before indexing starts.
    std::unique_ptr<CMemeryShare> statusBlock_;
};
