#pragma once

#include "api/Api.h"
#include "call/Call.h"
#include "media/MediaEngine.h"
#include "session/Session.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class CredentialStore;
class QQmlEngine;
class QJSEngine;

// The state of the root application object: the one Session and the one
// Call, created together and kept until the window closes. QML reaches it as
// the singleton `AppState`.
class QuillmereState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppState)
    QML_SINGLETON
    Q_PROPERTY(Session *session READ session CONSTANT)
    Q_PROPERTY(Call *call READ call CONSTANT)
    Q_PROPERTY(QString defaultServer READ defaultServer CONSTANT)

public:
    // Without a media engine, voice rooms are refused with a plain sentence
    // (media::UnavailableMediaEngine).
    QuillmereState(std::unique_ptr<CredentialStore> store, ApiOptions apiOptions = {},
                   std::unique_ptr<media::MediaEngine> media = nullptr, QObject *parent = nullptr);
    ~QuillmereState() override;

    // The instance QML's singleton resolves to; set by the entry point (or a
    // test) before the QML engine loads anything.
    static void setInstance(QuillmereState *state);
    static QuillmereState *create(QQmlEngine *, QJSEngine *);

    Session *session() const { return m_session; }
    Call *call() const { return m_call; }
    QString defaultServer() const;

    // Started once before the first drawing; not awaited.
    Q_INVOKABLE void start();
    // The window is closing: leave the call without waiting, then end the
    // session.
    Q_INVOKABLE void shutdown();


signals:
    void notice(const QString &text);

private:
    std::unique_ptr<CredentialStore> m_store;
    std::unique_ptr<media::MediaEngine> m_media;
    Session *m_session;
    Call *m_call;
    bool m_started = false;
    bool m_shutDown = false;
};
