#pragma once

#include <QDialog>

// The configuration window: modal, created for each opening; closes with
// Accepted only after the settings were saved.
class TCadConfBackup : public QDialog
{
    Q_OBJECT
public:
    explicit TCadConfBackup(QWidget *AParent = nullptr);
    ~TCadConfBackup() override;

};
