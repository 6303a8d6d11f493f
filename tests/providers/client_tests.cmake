# provider client tests
