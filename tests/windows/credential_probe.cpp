// Tells a test outside Windows what the Credential Store holds for Wrenhaven, without
// ever printing a secret:
//   credential_probe list           the names of the program's entries, one a line
//   credential_probe scan FOLDER    every file under FOLDER that holds one of those
//                                   secrets ("found: PATH"), or "clean"
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <cstdio>

#include <windows.h>

#include <wincred.h>

namespace {

struct Entry
{
    QString name;
    QByteArray secret;
};

QList<Entry> entries()
{
    QList<Entry> found;
    DWORD count = 0;
    PCREDENTIALW *credentials = nullptr;
    if (!::CredEnumerateW(L"Wrenhaven/*", 0, &count, &credentials))
        return found;
    for (DWORD i = 0; i < count; ++i) {
        found.append({QString::fromWCharArray(credentials[i]->TargetName),
                      QByteArray(reinterpret_cast<const char *>(credentials[i]->CredentialBlob),
                                 int(credentials[i]->CredentialBlobSize))});
    }
    ::CredFree(credentials);
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QList<Entry> all = entries();
    if (command == u"list") {
        for (const Entry &entry : all)
            std::printf("%s\n", qPrintable(entry.name));
        return 0;
    }
    if (command == u"scan" && argc > 2) {
        bool clean = true;
        QDirIterator files(QString::fromLocal8Bit(argv[2]), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray contents = file.readAll();
            for (const Entry &entry : all) {
                // The secrets as stored, and as UTF-16 (how Windows would write text).
                const QByteArray wide(reinterpret_cast<const char *>(QString::fromUtf8(entry.secret).utf16()),
                                      entry.secret.size() * 2);
                if (!entry.secret.isEmpty() && (contents.contains(entry.secret) || contents.contains(wide))) {
                    std::printf("found: %s (%s)\n", qPrintable(file.fileName()), qPrintable(entry.name));
                    clean = false;
                }
            }
        }
        if (clean)
            std::printf("clean\n");
        return 0;
    }
    std::fprintf(stderr, "usage: credential_probe list | scan FOLDER\n");
    return 2;
}
