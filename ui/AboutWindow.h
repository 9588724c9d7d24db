#pragma once
#include <QDialog>

// frmAbout: title, version, what the server is for and whom to call.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    inline static const QString ApplicationTitle = QStringLiteral("Roadwise Server");
    explicit AboutWindow(const QString &versionText, QWidget *parent = nullptr);
};
