#pragma once

#include "AppUiFixture.h"
#include "tests/RAVIX/core/Services/ServiceFixture.h"

namespace ravix::test {

// The services screens in the real window over the services fixture's parts; every service a normal one.
class ServiceWindowFixture : public ServiceFixtureOn<AppUiFixture>
{
protected:
    void SetUp() override
    {
        ServiceFixtureOn<AppUiFixture>::SetUp();
        bus.unsubscribe(&receiver); // the window's root controller answers "Push_Popup"
        for (auto& service : sim.data().services)
            service.payType = "normal";
    }

    void TearDown() override
    {
        window.reset();
        ServiceFixtureOn<AppUiFixture>::TearDown();
    }
};

} // namespace ravix::test
