/*
 * Rethrows a stored failure so that its type picks the sentence shown to the user. The server's
 * own message passes through unchanged, and unknown types get a general one.
 */
#include "SignInFailureText.h"

#include "api/Failures.h"

QString signInFailureText(std::exception_ptr failure)
{
    try {
        // Needs a non-null pointer; rethrowing an empty one is undefined.
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        return e.message();
    } catch (const TlsFailure &) {
        return QStringLiteral("Не вдалося перевірити TLS-сертифікат. Перевір адресу сервера та дату на пристрої.");
    } catch (const TimeoutFailure &) {
        return QStringLiteral("Сервер довго не відповідає. Спробуй ще раз.");
    } catch (const ConnectionFailure &) {
        return QStringLiteral("Не вдалося підключитися. Перевір адресу сервера та інтернет-з’єднання.");
    } catch (const FormatError &) {
        return QStringLiteral("Вкажи HTTPS-адресу сервера без додаткового шляху.");
    } catch (...) {
        return QStringLiteral("Не вдалося виконати вхід. Спробуй ще раз.");
    }
}
