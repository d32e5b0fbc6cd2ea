#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include "Design/labels/BoxLabelData.h"
#include "Design/popups/PopupData.h"

namespace ravix {

// The records the popup renderer builds for the kit's cards: the two button labels (outlined for
// "Cancel" and a left button, filled for every other button) and the two-button card.
class PopupLooks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static ravix::OutlineBoxLabelData outlinedButton(const QString& text);
    Q_INVOKABLE static ravix::OutlineBoxLabelData filledButton(const QString& text);
    Q_INVOKABLE static ravix::BasicTwoPopupData twoButtonCard();
};

} // namespace ravix
