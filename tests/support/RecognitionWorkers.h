#pragma once

// Stand-ins for the text recognition worker: a module folder of its own, with the real modules
// linked in and a script in the worker's place. The script notes its process id in
// "starts" (its `exec` keeps it) and then does what `behaviour` says; there `$real` is the real
// worker and `$folder` the folder. The folder is the process's module folder while this lives.

#include "platform/ocr/RecognitionPool.h"
#include "platform/system/Modules.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace kelvara::test {

class RecognitionWorkerStandIn {
public:
    explicit RecognitionWorkerStandIn(const QString& behaviour)
    {
        const QString real = moduleFolder() + QLatin1Char('/') + QLatin1String(kRecognitionWorker);
        for (const QString& module : QDir(moduleFolder()).entryList({QStringLiteral("kelvara-*.so")}, QDir::Files))
            QFile::link(moduleFolder() + QLatin1Char('/') + module, m_folder.filePath(module));
        QFile script(m_folder.filePath(QLatin1String(kRecognitionWorker)));
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write(QStringLiteral("#!/bin/sh\nfolder='%1'\nreal='%2'\necho $$ >> \"$folder/starts\"\n%3")
                         .arg(m_folder.path(), real, behaviour)
                         .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        script.close();
        setModuleFolderForTesting(m_folder.path());
    }
    ~RecognitionWorkerStandIn() { setModuleFolderForTesting({}); }
    RecognitionWorkerStandIn(const RecognitionWorkerStandIn&) = delete;
    RecognitionWorkerStandIn& operator=(const RecognitionWorkerStandIn&) = delete;

    QString path() const { return m_folder.path(); }

    // The process ids of the workers started, in order.
    QStringList starts() const
    {
        QFile file(m_folder.filePath(QStringLiteral("starts")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_folder;
};

} // namespace kelvara::test
