/*
 * Runs a list of start-up checks one after another and counts those that threw. The desktop list
 * holds probes, not set-up work: each lambda asks Qt or the environment whether a facility is
 * there, returns normally if so and throws if not. A thrown exception is thus the one sign of
 * failure, and the loop catches it before going on to the next check.
 */
#include "PluginRegistration.h"

#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>

#include <exception>
#include <stdexcept>

int registerPlatformPlugins(const std::vector<PlatformPlugin> &plugins)
{
    int failed = 0;
    for (const auto &plugin : plugins) {
        QString error;
        try {
            plugin.registration();
            // Success skips the counting and printing below, which only a catch block reaches.
            continue;
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        ++failed;
        QTextStream(stderr) << "Failed to register plugin " << plugin.name << ": " << error << Qt::endl;
    }
    return failed;
}

std::vector<PlatformPlugin> desktopPlatformPlugins()
{
    return {
        {QStringLiteral("device_info"), [] {
             // Either value alone passes: a machine with a product type but no host name is
             // accepted.
             if (QSysInfo::machineHostName().isEmpty() && QSysInfo::productType().isEmpty())
                 throw std::runtime_error("no system information available");
         }},
        {QStringLiteral("file_selector"), [] {
             if (QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).isEmpty())
                 throw std::runtime_error("no download folder");
         }},
        {QStringLiteral("credential_store"), [] {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
             // qtkeychain reaches the Secret Service over the session bus.
             if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
                 throw std::runtime_error("no D-Bus session bus for the Secret Service");
#endif
         }},
        {QStringLiteral("path_provider"), [] {
             if (QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).isEmpty())
                 throw std::runtime_error("no application data folder");
         }},
    };
}
