#pragma once

#include <QCoreApplication>
#include <QPointer>

namespace ravix::platform {

// The process's one T, made on first use as a child of the application object. A post routine deletes
// it while the application object is still whole: a network access object left to go as a plain child
// would go only after Qt has dropped its TLS backend, and its network thread would then close its TLS
// connections against a half-torn-down process.
template <class T>
T* applicationShared()
{
    static QPointer<T> object;
    if (!object) {
        object = new T(QCoreApplication::instance());
        if (QCoreApplication::instance())
            qAddPostRoutine([] { delete object.data(); });
    }
    return object;
}

} // namespace ravix::platform
